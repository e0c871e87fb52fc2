// The stack pointer around calls into the plugin.  Every call through a
// vtable slot, every export and every description function is made inside
// STACK_CHECKED, which reads ESP right before and right after it: a callee
// that removes more or fewer argument bytes than the caller's convention
// expects (a thiscall member that is cdecl, a cdecl export that is stdcall)
// leaves ESP moved.
#pragma once

#define READ_ESP(var) __asm__ __volatile__("movl %%esp, %0" : "=r"(var) : : "memory")

#define STACK_CHECKED(what, call)                     \
    ({                                                \
        unsigned int espBefore_, espAfter_;           \
        READ_ESP(espBefore_);                         \
        auto result_ = (call);                        \
        READ_ESP(espAfter_);                          \
        noteStack((what), espBefore_, espAfter_);     \
        result_;                                      \
    })

// Records one call: a drift fails the check of `what` (printed at once);
// calls without drift are counted for the summary.
void noteStack(const char* what, unsigned int before, unsigned int after);
unsigned int stackCheckedCalls();
unsigned int stackDrifts();

// Runs body(arg) with ESP at its call instruction equal to `shift` modulo 16
// (0, 4, 8 or 12), so that every call the body makes into the plugin
// reaches it at a stack alignment that the shift moves through all four
// residues.  A Microsoft-ABI caller promises 4-byte alignment only.
extern "C" void runAtStackShift(unsigned int shift, void (*body)(void*), void* arg);
