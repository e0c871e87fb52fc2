#include "debugoutput.h"

#include <atomic>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
std::atomic<DebugOutputHook> g_hook{nullptr};
}

void platform_setDebugOutputHook(DebugOutputHook hook)
{
    g_hook.store(hook);
}

void OutputDebugStringA(const char* text)
{
    if (text == nullptr)
        return;
    if (DebugOutputHook hook = g_hook.load()) {
        hook(text);
        return;
    }
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            return;  // nowhere to report a failed diagnostic
        p += n;
        left -= static_cast<size_t>(n);
    }
}
