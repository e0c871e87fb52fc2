// What a C runtime would otherwise provide to a program without one: the
// block copies the compilers emit for record assignments, the marker that
// floating point is used, and the process entry point.
#include "kernel32.h"
#include "winhost.h"

extern "C" {

// Volatile accesses, so that the compiler cannot turn these loops back into
// calls of themselves.
void* memcpy(void* to, const void* from, unsigned int length)
{
    volatile unsigned char* d = static_cast<unsigned char*>(to);
    const volatile unsigned char* s = static_cast<const unsigned char*>(from);
    for (unsigned int i = 0; i < length; ++i)
        d[i] = s[i];
    return to;
}

void* memset(void* to, int value, unsigned int length)
{
    volatile unsigned char* d = static_cast<unsigned char*>(to);
    for (unsigned int i = 0; i < length; ++i)
        d[i] = static_cast<unsigned char>(value);
    return to;
}

// The Microsoft linker's marker for programs that use floating point.
int _fltused = 0;

void hostEntry()
{
    ExitProcess(runWindowsHost(GetCommandLineW()));
}
}
