#include "stackcheck.h"

#include "report.h"

namespace {
unsigned int g_calls = 0;
unsigned int g_drifts = 0;
}  // namespace

void noteStack(const char* what, unsigned int before, unsigned int after)
{
    ++g_calls;
    if (before == after)
        return;
    ++g_drifts;
    Line line;
    check(false, line.text("stack pointer after ").text(what).text(": moved by ")
                     .dec(after > before ? after - before : before - after)
                     .text(after > before ? " bytes up" : " bytes down"));
}

unsigned int stackCheckedCalls() { return g_calls; }
unsigned int stackDrifts() { return g_drifts; }

// cdecl: shift, body, arg.  EBP keeps the frame; only caller-saved
// registers are used.
__asm__(
    ".text\n"
    ".globl _runAtStackShift\n"
    "_runAtStackShift:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    movl 8(%ebp), %eax\n"
    "    movl 12(%ebp), %ecx\n"
    "    movl 16(%ebp), %edx\n"
    "    andl $-16, %esp\n"
    "    subl $28, %esp\n"
    "    addl %eax, %esp\n"
    "    pushl %edx\n"
    "    call *%ecx\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");
