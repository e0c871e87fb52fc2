// A faulty line between a protocol handler and the simulated controller: the
// replies to about a quarter of the requests (a pseudo-random choice with a
// fixed seed, so every run holds back the same requests) reach the host 850
// to 1150 ms after their request, past the worker's reply deadline; every
// other reply reaches it at once.
//
// The line keeps its order, as a serial line does: a reply held back holds
// back what the controller sent after it, and what waited behind it follows
// one reply at a time, a turnaround apart, the way a busy controller works
// off what came meanwhile.  A host that polls in between finds the first of
// them alone, as it would on a real line.
//
// A thread of the line's own reads the controller's replies from the
// pseudo-terminal as they come.  The host's functions never block: the
// count query (receive with no buffer and no length) answers the bytes that
// have reached the host by now, and a read copies at most what was asked of
// those.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "velorlinkprocs.h"
#include "wiredsessions.h"

struct DelayedRepliesTiming {
    unsigned seed = 12;
    unsigned heldOneIn = 4;  // of the requests, whose replies are held back
    unsigned shortestDelayMs = 850;
    unsigned longestDelayMs = 1150;
    // Between two replies that waited on the line: long enough for a host
    // that polls at its slowest pace to see the first alone.
    unsigned turnaroundMs = 100;
};

class DelayedRepliesLine : public WiredLine {
public:
    typedef DelayedRepliesTiming Timing;

    explicit DelayedRepliesLine(const Timing& timing = Timing());
    ~DelayedRepliesLine() override;

    void connect(PtyModbusSlave& controller, VELORProtocolHandlerInterface* handler) override;
    // Stops the reading thread; the host's functions then find the line
    // silent.
    void disconnect() override;

    unsigned requests() const;
    // Replies held back past their deadline.
    unsigned heldBack() const;
    // Requests that repeat the one sent just before them: on a link whose
    // host never asks twice in a row for the same block, the retries after
    // an attempt that timed out.
    unsigned resent() const;

    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data,
                                           unsigned length);
    static unsigned VELOR_STDCALL receive(unsigned context, unsigned char* buffer, unsigned length);

private:
    typedef std::chrono::steady_clock Clock;

    // A reply on its way: when it reaches the host, what the host has
    // read of it.
    struct Reply {
        Clock::time_point arrives;
        std::vector<unsigned char> bytes;
        size_t taken = 0;
    };
    // The last request sent, until its reply has been read off the pty.
    struct Request {
        Clock::time_point sent;
        bool held = false;
        Clock::duration delay{};
        bool awaitingReply = false;
    };

    DelayedRepliesLine(const DelayedRepliesLine&) = delete;
    DelayedRepliesLine& operator=(const DelayedRepliesLine&) = delete;

    unsigned onTransmit(const unsigned char* data, unsigned length);
    unsigned onReceive(unsigned char* buffer, unsigned length);
    void readReplies();
    // Moves the complete replies at the front of `gathering` onto the line.
    void takeReplies(std::vector<unsigned char>& gathering);
    void putOnLine(std::vector<unsigned char> reply);
    size_t waitingNow(Clock::time_point now) const;
    bool lineFull() const;

    const Timing m_timing;
    unsigned m_controllerContext = 0;
    int m_fd = -1;
    mutable std::mutex m_mutex;  // everything below but the thread and its flag
    std::mt19937 m_random;
    Request m_request;
    std::vector<unsigned char> m_lastSent;
    std::deque<Reply> m_line;  // in line order, arrival times never decreasing
    size_t m_bytesOnLine = 0;
    unsigned m_requests = 0;
    unsigned m_heldBack = 0;
    unsigned m_resent = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};
