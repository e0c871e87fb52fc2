// Process-wide diagnostic logger.  Its messages mark the events the plugin
// reports; the hook writes nothing.  Tests may install a sink to observe
// them.
#pragma once

class ProtocolLogger {
public:
    static ProtocolLogger* inst();
    ~ProtocolLogger() = default;

    void message(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Test seam: receives every formatted message with its level.  Null (the
    // default) keeps the logger silent.
    typedef void (*Sink)(int level, const char* text);
    static void setSink(Sink sink);

private:
    ProtocolLogger();
    ProtocolLogger(const ProtocolLogger&) = delete;
    ProtocolLogger& operator=(const ProtocolLogger&) = delete;
};
