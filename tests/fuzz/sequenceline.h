// The host's side of the line for one plan: a scripted link on the worker's
// clock whose responder plays, for each transmitted attempt, that attempt's
// elements, every piece at its own time after the transmit.  Every piece
// lingers until it is read, as bytes do that have reached a host: the line
// keeps its order, so a piece still on its way holds back what comes behind
// it, the next attempt's pieces included.
//
// The line's own transmit and receive functions stand in front of the
// scripted link's and note every transmit and every receive step that takes
// something off the line (bytes, or a failure the host reports), on the
// clock, so that what came off the line can be told byte by byte afterwards.
#pragma once

#include <vector>

#include "linkclock.h"
#include "scriptedlink.h"
#include "sequenceplan.h"
#include "velorlinkprocs.h"

class VELORProtocolHandlerInterface;

namespace sequence {

struct Transmit {
    unsigned request;
    unsigned attempt;
    LinkClock::TimePoint at;
};

struct Take {
    enum Kind { Data, CountFailure, ReadFailure };
    Kind kind;
    LinkClock::TimePoint at;
    size_t transmitsBefore;
    Bytes bytes;  // Data
};

class PlannedLine {
public:
    PlannedLine(const Plan& plan, LinkClock& clock);
    PlannedLine(const PlannedLine&) = delete;
    PlannedLine& operator=(const PlannedLine&) = delete;

    // Installs the line's functions on the handler.
    void install(VELORProtocolHandlerInterface* handler);

    const std::vector<Transmit>& transmits() const { return m_transmits; }
    const std::vector<Take>& takes() const { return m_takes; }
    // A request that is none of the plan's, or a third attempt of one.
    bool strayTransmit() const { return m_strayTransmit; }

private:
    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data, unsigned length);
    static unsigned VELOR_STDCALL receive(unsigned context, unsigned char* buffer, unsigned length);
    unsigned onTransmit(const unsigned char* data, unsigned length);
    unsigned onReceive(unsigned char* buffer, unsigned length);
    Exchange respond(const Bytes& request);
    unsigned linkContext() const;

    const Plan& m_plan;
    LinkClock& m_clock;
    ScriptedLink m_link;
    unsigned m_attemptsMade[kMaxRequests] = {};
    std::vector<Transmit> m_transmits;
    std::vector<Take> m_takes;
    bool m_strayTransmit = false;
};

}  // namespace sequence
