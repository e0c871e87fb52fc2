#include "protocollogger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
const int g_ProtocolDebugLevel = 10;
std::atomic<ProtocolLogger::Sink> g_sink{nullptr};
}

ProtocolLogger* ProtocolLogger::inst()
{
    // A function-local static is created once even when several threads
    // reach it first; the creation message is still the first one.
    static ProtocolLogger* inst_ = new ProtocolLogger();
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
