// The few kernel32 functions the test host calls, declared by the host
// itself: the Microsoft-ABI build has neither the Windows SDK nor a C
// runtime, only an import library made from kernel32.def.
#pragma once

#define HOST_IMPORT extern "C" __declspec(dllimport)

typedef void* HostHandle;
typedef void* HostModule;

// The layout of CRITICAL_SECTION on 32-bit Windows (24 bytes); the host
// never looks inside.
struct HostCriticalSection {
    void* debugInfo;
    long lockCount;
    long recursionCount;
    void* owningThread;
    void* lockSemaphore;
    unsigned long spinCount;
};

HOST_IMPORT HostModule __stdcall LoadLibraryW(const wchar_t* name);
HOST_IMPORT int __stdcall FreeLibrary(HostModule module);
HOST_IMPORT void* __stdcall GetProcAddress(HostModule module, const char* name);
HOST_IMPORT HostModule __stdcall GetModuleHandleW(const wchar_t* name);
HOST_IMPORT HostHandle __stdcall GetStdHandle(unsigned long which);
HOST_IMPORT int __stdcall WriteFile(HostHandle file, const void* data, unsigned long length,
                                    unsigned long* written, void* overlapped);
HOST_IMPORT const wchar_t* __stdcall GetCommandLineW();
HOST_IMPORT void __stdcall Sleep(unsigned long milliseconds);
HOST_IMPORT unsigned long __stdcall GetTickCount();
HOST_IMPORT void __stdcall ExitProcess(unsigned int code);
HOST_IMPORT void __stdcall InitializeCriticalSection(HostCriticalSection* section);
HOST_IMPORT void __stdcall EnterCriticalSection(HostCriticalSection* section);
HOST_IMPORT void __stdcall LeaveCriticalSection(HostCriticalSection* section);

const unsigned long kStdOutputHandle = static_cast<unsigned long>(-11);
