// A faulty line between a protocol handler and the simulated controller.  It
// has two faults, each on a pseudo-random choice of the requests with a fixed
// seed, so that every run picks the same requests:
//
// - late replies: the replies to about one request in `heldOneIn` reach the
//   host 850 to 1150 ms (or as set) after their request, past the worker's
//   reply deadline; of those, about `heldBehindNoisePercent` in a hundred come
//   behind a few bytes of noise;
// - damaged replies: the replies to about one request in `damagedOneIn`
//   reach the host at once, but damaged in one of the ways of ReplyDamage,
//   drawn for each.
//
// Each fault draws from a generator of its own, so that turning one on never
// changes which requests the other picks.  With neither, every reply reaches
// the host at once, as it came: a clean line that still keeps its record.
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
//
// The line notes when each request went out (steady clock), so that a test
// can see how long it stayed quiet between two requests.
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

// How a damaged reply reaches the host.  The first two are the whole frame
// with a fault in it; the other two put bytes in front of the whole, sound
// reply.  All of them fail the CRC of the frame the worker reads first.
enum class ReplyDamage {
    // One byte of the data changed (for a read one of its register bytes,
    // for a write's echo its start or count, for an exception its code), the
    // CRC left as the controller sent it.
    FlippedByte,
    // The data as sent, the CRC's last byte changed.
    BadCrc,
    // One to eight bytes of noise, then the reply.
    NoiseInFront,
    // The front of the same reply, cut off after 3 bytes or more but short
    // of its end, then the reply whole, as from a controller that broke off
    // and started again.
    CutFrameInFront,
};

struct LineFaults {
    unsigned seed = 12;
    // Of the requests, one in `heldOneIn` has its reply held back; 0: none.
    unsigned heldOneIn = 0;
    unsigned shortestDelayMs = 850;
    unsigned longestDelayMs = 1150;
    // Of the replies held back, this many in a hundred reach the host behind
    // 1 to 3 bytes of noise, in the same delivery: the first not the slave's
    // address, and no frame with a valid CRC starting at any of them, so
    // that the noise can only ever be noise and the reply stays whole.
    unsigned heldBehindNoisePercent = 0;
    // Between two replies that waited on the line: long enough for a host
    // that polls at its slowest pace to see the first alone.
    unsigned turnaroundMs = 100;
    // Of the requests, one in `damagedOneIn` has its reply damaged in one of
    // `damage`; 0: none.
    unsigned damagedOneIn = 0;
    std::vector<ReplyDamage> damage;

    // A quarter of the replies 850 to 1150 ms late.
    static LineFaults lateReplies();
    // A third of the replies 850 to 1400 ms late, two thirds of those behind
    // noise, on a seed of its own.  The latest stay clear of twice the
    // deadline (1600 ms) by more than a turnaround, so that even a reply
    // queued behind one of them reaches the host within 1600 ms of its
    // request.
    static LineFaults lateRepliesBehindNoise();
    // A fifth of the replies damaged, in one of `kinds` each; none late.
    static LineFaults damagedReplies(std::vector<ReplyDamage> kinds);
};

class FaultyLine : public WiredLine {
public:
    typedef std::chrono::steady_clock Clock;

    // A request as it went out.
    struct Sent {
        Clock::time_point at;
        bool repeated = false;  // the same bytes as the request just before
        // The line changed its reply's own first byte, the slave's address.
        bool addressDamaged = false;
    };
    // How long the line stayed quiet between two requests.
    struct QuietSpells {
        Clock::duration longest{};
        unsigned atLeast = 0;  // spells as long as the threshold asked for, or longer
        // Of those, the spells that follow a request whose reply, or whose
        // first attempt's reply, had its address byte damaged: a rest the
        // worker cannot avoid, since nothing tells such a reply from noise.
        unsigned atLeastAfterAddressDamage = 0;
    };

    explicit FaultyLine(const LineFaults& faults = LineFaults());
    ~FaultyLine() override;

    void connect(PtyModbusSlave& controller, VELORProtocolHandlerInterface* handler) override;
    // Stops the reading thread; the host's functions then find the line
    // silent.
    void disconnect() override;

    unsigned requests() const;
    // Replies held back past their deadline.
    unsigned heldBack() const;
    // Of those, the replies that came behind noise.
    unsigned behindNoise() const;
    // The longest time from a request to its reply reaching the host.
    Clock::duration latestReply() const;
    // Replies damaged, in all or in one way.
    unsigned damaged() const;
    unsigned damaged(ReplyDamage kind) const;
    // Requests that repeat the one sent just before them: on a link whose
    // host never asks twice in a row for the same block, the retries after
    // an attempt that failed.
    unsigned resent() const;
    std::vector<Sent> sent() const;
    // The spells between consecutive requests sent from `from` to `to`, `to`
    // counting as one more request, so that a spell still running then
    // counts too.
    QuietSpells quietSpells(Clock::time_point from, Clock::time_point to, Clock::duration threshold) const;

    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data, unsigned length);
    static unsigned VELOR_STDCALL receive(unsigned context, unsigned char* buffer, unsigned length);

private:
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
        bool damaged = false;
        ReplyDamage damage = ReplyDamage::FlippedByte;
        unsigned damageDetail = 0;  // where and how, drawn with the rest
        bool behindNoise = false;
        unsigned noiseDetail = 0;  // how long and which bytes
        bool awaitingReply = false;
    };

    FaultyLine(const FaultyLine&) = delete;
    FaultyLine& operator=(const FaultyLine&) = delete;

    unsigned onTransmit(const unsigned char* data, unsigned length);
    unsigned onReceive(unsigned char* buffer, unsigned length);
    void drawFaults(Request& request);
    void readReplies();
    // Moves the complete replies at the front of `gathering` onto the line.
    void takeReplies(std::vector<unsigned char>& gathering);
    void putOnLine(std::vector<unsigned char> reply);
    size_t waitingNow(Clock::time_point now) const;
    bool lineFull() const;

    const LineFaults m_faults;
    unsigned m_controllerContext = 0;
    int m_fd = -1;
    mutable std::mutex m_mutex;  // everything below but the thread and its flag
    std::mt19937 m_heldRandom;
    std::mt19937 m_damageRandom;
    std::mt19937 m_noiseRandom;
    Request m_request;
    std::vector<unsigned char> m_lastSent;
    std::vector<Sent> m_sent;
    std::deque<Reply> m_line;  // in line order, arrival times never decreasing
    size_t m_bytesOnLine = 0;
    unsigned m_heldBack = 0;
    unsigned m_behindNoise = 0;
    Clock::duration m_latestReply{};
    std::vector<unsigned> m_damaged;  // by kind
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};
