/*
 * Passes a diagnostic text to the installed hook or, without one, to OutputDebugStringA, which
 * outside Windows is the function defined here. The hook is one atomic pointer, so it can be
 * changed while other threads write.
 */
#include "debugoutput.h"

#include <atomic>

#if defined(_WIN32)
#include "windowsapi.h"
#else
#include <string>
#include <unistd.h>
#endif

namespace {
std::atomic<DebugOutputHook> g_hook{nullptr};

#if !defined(_WIN32)
void OutputDebugStringA(const char* text)
{
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    // write() may take only part of the line; the loop sends the rest.
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            return;  // nowhere to report a failed diagnostic
        p += n;
        left -= static_cast<size_t>(n);
    }
}
#endif
}  // namespace

void platform_setDebugOutputHook(DebugOutputHook hook)
{
    g_hook.store(hook);
}

void platform_debugOutput(const char* text)
{
    if (text == nullptr)
        return;
    // Loaded once, so a concurrent reset to null cannot fall between test and call.
    if (DebugOutputHook hook = g_hook.load()) {
        hook(text);
        return;
    }
    OutputDebugStringA(text);
}
