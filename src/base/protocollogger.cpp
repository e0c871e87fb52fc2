#include "protocollogger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <type_traits>

namespace {
const int g_ProtocolDebugLevel = 10;
std::atomic<ProtocolLogger::Sink> g_sink{nullptr};
}

static_assert(std::is_trivially_destructible<ProtocolLogger>::value,
              "the logger must outlive every caller, also during unload");

ProtocolLogger* ProtocolLogger::inst()
{
    // A function-local static is created once even when several threads
    // reach it first; the creation message is still the first one.  Its
    // destructor is trivial, so it stays usable until the library is gone
    // and nothing is left behind on unload.
    static ProtocolLogger instance;
    static ProtocolLogger* inst_ = &instance;
    return inst_;
}

ProtocolLogger::ProtocolLogger()
{
    message(5, "ProtocolLogger()");
}

void ProtocolLogger::setSink(Sink sink)
{
    g_sink.store(sink);
}

void ProtocolLogger::message(int level, const char* format, ...)
{
    Sink sink = g_sink.load();
    if (sink == nullptr || format == nullptr || level > g_ProtocolDebugLevel)
        return;
    char text[2001];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sink(level, text);
}
