// An in-process host link that plays a script, for what a healthy slave
// never does: exception replies, replies in chunks, stray bytes, silence,
// short writes, failing transmit or receive functions, bogus waiting counts.
//
// Each transmitted request consumes the next scripted Exchange: what the
// transmit function returns and the receive events that follow.  Receive
// events are consumed by count queries (the receive function called with no
// buffer): a Bytes event reports its bytes as waiting and the read that
// follows delivers them (a read shorter than the bytes leaves the rest
// waiting); a Nothing event answers one count query with 0.  When the events
// run out the line is silent.  A new request drops whatever was left, except
// late bytes (RxEvent::late): they have reached the host already, so they stay
// waiting in front of the new request's events until something reads them.
//
// With a clock (useClock), bytes can also arrive at a time of their own
// (RxEvent::arrivesAfter): counted from the transmit of their request, they
// answer no count query before then, hold back what is scripted behind them
// (line order), and stay waiting across later requests until read.
//
// With the script used up, a responder (if set) makes the Exchange for each
// request; without one, every request is accepted and met with silence.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "linkclock.h"
#include "testframes.h"
#include "velorlinkprocs.h"

class VELORProtocolHandlerInterface;

struct RxEvent {
    enum Kind { Data, Nothing, CountFails, ReadFails };
    Kind kind = Nothing;
    Bytes bytes;               // delivered by the read (Data)
    long long reported = -1;   // what the count query answers; -1: bytes.size()
    long long claimed = -1;    // what the read returns; -1: the bytes it copied
    unsigned code = 0;         // the failure code (CountFails, ReadFails)
    bool lingers = false;      // survives a new request (Data only)
    bool joinsNextReply = false;  // late: one read takes it with the next reply's first bytes
    long long afterMs = -1;    // arrives this long after its request's transmit; -1: at once
    LinkClock::TimePoint due;  // when it arrives (set at the transmit)

    static RxEvent data(Bytes b);
    static RxEvent nothing();
    // The count query answers `waiting`, the read delivers `b`.
    static RxEvent reportsWaiting(unsigned waiting, Bytes b);
    // The read copies `b` but returns `claimed` (a host that over-reports).
    static RxEvent readClaims(unsigned claimed, Bytes b);
    static RxEvent countFails(unsigned code);
    static RxEvent readFails(unsigned code);
    // Bytes that arrive after the exchange is over (a reply past its
    // deadline).  With `joinsNextReply`, the next request's first reply
    // bytes arrive before anything reads these, so one read takes both.
    static RxEvent late(Bytes b, bool joinsNextReply = false);
    // Bytes that reach the host `ms` after their request went out, on the
    // link's clock: a reply that the controller sends late.
    static RxEvent arrivesAfter(unsigned ms, Bytes b);
};

struct Exchange {
    static constexpr long long kAcceptAll = -1;
    long long txResult = kAcceptAll;  // what transmit returns; -1: the request's length
    std::vector<RxEvent> rx;

    // The reply in one piece.
    static Exchange reply(Bytes frame);
    // The reply in pieces of the given sizes (the last piece takes the rest).
    static Exchange chunked(Bytes frame, std::vector<size_t> sizes);
    static Exchange silence();
    static Exchange transmitReturns(unsigned result);
};

// A healthy controller at `slave` for a responder: every read is answered
// with `word` in each register asked for, every write is confirmed; requests
// to other slaves meet silence.
Exchange answerAsSlave(const Bytes& request, unsigned char slave, uint16_t word);

class ScriptedLink {
public:
    typedef std::function<Exchange(const Bytes& request)> Responder;

    ScriptedLink();

    void script(std::vector<Exchange> exchanges);
    void add(Exchange exchange);
    void setResponder(Responder responder);

    // Installs both functions on the handler, with this link as context.
    void install(VELORProtocolHandlerInterface* handler);
    // The clock that times RxEvent::arrivesAfter and requestTimes(): the
    // worker's own, so that arrivals follow its pauses.
    void useClock(LinkClock* clock);

    std::vector<Bytes> requests() const;
    // When each request was transmitted, on the clock (useClock).
    std::vector<LinkClock::TimePoint> requestTimes() const;
    unsigned countQueries() const;
    unsigned reads() const;
    // Whether a read was ever made without a preceding count query that
    // reported bytes waiting.
    bool readWithoutWaiting() const;
    // The lengths asked for by the reads, in order.
    std::vector<unsigned> readLengths() const;
    // Bytes copied out by all reads.
    size_t delivered() const;
    // Scripted exchanges not yet used.
    size_t unused() const;
    // Forgets the requests and counts recorded so far.
    void clearRecords();

    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data,
                                           unsigned length);
    static unsigned VELOR_STDCALL receive(unsigned context, unsigned char* buffer, unsigned length);

private:
    unsigned onTransmit(const unsigned char* data, unsigned length);
    unsigned onReceive(unsigned char* buffer, unsigned length);
    // The events of a new request: the late bytes nobody has read yet, then
    // the request's own.
    std::vector<RxEvent> stillWaiting(std::vector<RxEvent> next) const;
    LinkClock::TimePoint now() const;
    bool arrived(const RxEvent& e) const;

    mutable std::mutex m_mutex;
    std::vector<Exchange> m_script;
    size_t m_next = 0;
    Responder m_responder;
    std::vector<RxEvent> m_events;  // of the current request, front first
    size_t m_event = 0;
    bool m_bytesReported = false;
    std::vector<Bytes> m_requests;
    std::vector<LinkClock::TimePoint> m_requestTimes;
    LinkClock* m_clock = nullptr;
    unsigned m_countQueries = 0;
    unsigned m_reads = 0;
    std::vector<unsigned> m_readLengths;
    size_t m_delivered = 0;
    bool m_readWithoutWaiting = false;
};
