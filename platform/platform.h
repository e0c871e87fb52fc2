// The Windows and runtime pieces the plugin uses: on Windows their real
// declarations' equivalents, elsewhere small stand-ins.  Only what the
// plugin itself uses is here; nothing of it is visible outside the library.
#pragma once

#include <cstddef>

#if !defined(__i386__)
#error "This library is built for 32-bit x86 only (the host's binary interface)."
#endif

// The scaling results depend on SSE2 arithmetic (single-precision values
// rounded when stored); x87 code would pass every test with other results.
// GCC and clang say so by __SSE2_MATH__; an MSVC-compatible compiler by
// _M_IX86_FP, which is 2 by default.
#if defined(__GNUC__)
#if !defined(__SSE2_MATH__)
#error "Build with -msse2 -mfpmath=sse: floating-point arithmetic must be SSE2."
#endif
#elif defined(_M_IX86_FP) && _M_IX86_FP < 2
#error "Build with /arch:SSE2: floating-point arithmetic must be SSE2."
#endif

// The host's link functions use the callee-cleans convention.
#define PLUGIN_STDCALL __attribute__((stdcall))

#if defined(_WIN32)
// Symbols the host resolves by name, cdecl; the module-definition file
// (cmake/PluginZunt.def) puts them in the export table by their plain names.
#define PLUGIN_EXPORT extern "C"
// The loader calls the entry point that the runtime's start-up code names:
// C linkage, stdcall.  Under any other name or convention the runtime's own
// default entry point is linked instead, silently.
#define PLUGIN_ENTRY_POINT extern "C" __attribute__((stdcall))
// The host's wide strings are Windows' wchar_t; the plugin spells the same
// 16-bit units char16_t on every platform.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide characters are 16 bits on Windows");
#else
// Symbols the host resolves by name; everything else is hidden.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
// Called by the library's load and unload hooks (libraryentry.cpp).
#define PLUGIN_ENTRY_POINT
#endif

// Types of the library entry point, kept away from the host-facing headers,
// declared as Windows (and Boost's Windows headers, which declare HINSTANCE
// themselves) declare them, so that they may meet in one translation unit.
typedef int BOOL;
typedef unsigned long DWORD;
struct HINSTANCE__;
typedef struct HINSTANCE__* HINSTANCE;
typedef void* LPVOID;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

static_assert(sizeof(void*) == 4, "pointers must be 4 bytes: the host's ABI is 32-bit");
static_assert(sizeof(long) == 4, "long must be 32 bits: the host's ABI is 32-bit");
