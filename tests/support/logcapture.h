// Collects what the plugin logs (ProtocolLogger messages and debugger output)
// while an instance lives, for tests that check log lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    // "level:text" for each logger message, in order.
    std::vector<std::string> messages() const;
    // Each debugger-output text, in order.
    std::vector<std::string> debugOutput() const;
    bool hasMessage(const std::string& levelAndText) const;
    bool hasDebugOutput(const std::string& text) const;
    void clear();

private:
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};
