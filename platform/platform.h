// Small stand-ins for the Windows and runtime pieces the plugin was written
// against.  Only what the plugin itself uses is here; nothing of it is
// visible outside the library.
#pragma once

#include <cstddef>

#if !defined(__i386__)
#error "This library is built for 32-bit x86 only (the host's binary interface)."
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
static_assert(sizeof(long) == 4, "long must be 32 bits: the host's ABI is 32-bit");
