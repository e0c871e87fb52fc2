// Small stand-ins for the Windows and runtime pieces the plugin was written
// against.  Only what the plugin itself uses is here; nothing of it is
// visible outside the library.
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

// Symbols the host resolves by name; everything else is hidden.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Types of the library entry point, kept away from the host-facing headers.
typedef int BOOL;
typedef unsigned long DWORD;
typedef void* HINSTANCE;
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
static_assert(sizeof(long) == 4, "long must be 32 bits, as on the original platform");
