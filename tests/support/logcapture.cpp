#include "logcapture.h"

#include <algorithm>

#include "debugoutput.h"
#include "protocollogger.h"

namespace {
std::mutex g_mutex;
std::vector<std::string> g_messages;
std::vector<std::string> g_debug;

void onMessage(int level, const char* text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.push_back(std::to_string(level) + ":" + text);
}

void onDebug(const char* text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_debug.emplace_back(text);
}
}  // namespace

LogCapture::LogCapture()
{
    clear();
    ProtocolLogger::setSink(onMessage);
    platform_setDebugOutputHook(onDebug);
}

LogCapture::~LogCapture()
{
    ProtocolLogger::setSink(nullptr);
    platform_setDebugOutputHook(nullptr);
}

std::vector<std::string> LogCapture::messages() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_messages;
}

std::vector<std::string> LogCapture::debugOutput() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_debug;
}

bool LogCapture::hasMessage(const std::string& levelAndText) const
{
    auto m = messages();
    return std::find(m.begin(), m.end(), levelAndText) != m.end();
}

bool LogCapture::hasDebugOutput(const std::string& text) const
{
    auto d = debugOutput();
    return std::find(d.begin(), d.end(), text) != d.end();
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.clear();
    g_debug.clear();
}
