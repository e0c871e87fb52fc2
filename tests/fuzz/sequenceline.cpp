/*
 * Plays one plan's line to a protocol handler and logs what passes over it. A transmit goes
 * through onTransmit to the scripted link, whose responder, respond, finds the request and returns
 * what is planned for that attempt; onReceive then draws on it and notes each take. Both
 * directions share the clock and the list of transmits, which ties a take to the attempt before
 * it.
 */
#include "sequenceline.h"

#include <cstdint>

#include "velorprotocolhandlerinterface.h"
#include "velorresultcodes.h"

namespace sequence {

// Plan and clock are held by reference and must outlive the line; the responder holds this
// object's address.
PlannedLine::PlannedLine(const Plan& plan, LinkClock& clock) : m_plan(plan), m_clock(clock)
{
    m_link.useClock(&clock);
    m_link.setResponder([this](const Bytes& request) { return respond(request); });
}

void PlannedLine::install(VELORProtocolHandlerInterface* handler)
{
    // The static functions turn this number back into the object, so the address must fit an
    // unsigned and the line must live as long as the handler may call it.
    const unsigned context = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    handler->setTxHandler(&PlannedLine::transmit, context);
    handler->setRxHandler(&PlannedLine::receive, context);
}

unsigned PlannedLine::linkContext() const
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(&m_link));
}

unsigned VELOR_STDCALL PlannedLine::transmit(unsigned context, const unsigned char* data, unsigned length)
{
    return reinterpret_cast<PlannedLine*>(static_cast<uintptr_t>(context))->onTransmit(data, length);
}

unsigned VELOR_STDCALL PlannedLine::receive(unsigned context, unsigned char* buffer, unsigned length)
{
    return reinterpret_cast<PlannedLine*>(static_cast<uintptr_t>(context))->onReceive(buffer, length);
}

unsigned PlannedLine::onTransmit(const unsigned char* data, unsigned length)
{
    // The scripted link asks the responder for this request's exchange.
    return ScriptedLink::transmit(linkContext(), data, length);
}

unsigned PlannedLine::onReceive(unsigned char* buffer, unsigned length)
{
    const unsigned r = ScriptedLink::receive(linkContext(), buffer, length);
    const bool countQuery = buffer == nullptr && length == 0;
    Take take;
    take.at = m_clock.now();
    // Bytes read between the first and the second noted transmit carry 1; stray transmits do not
    // count.
    take.transmitsBefore = m_transmits.size();
    if (VELOR_FAILED(r)) {
        take.kind = countQuery ? Take::CountFailure : Take::ReadFailure;
    } else if (!countQuery && r > 0) {
        take.kind = Take::Data;
        take.bytes.assign(buffer, buffer + r);
    } else {
        // An answered count query or an empty read takes nothing off the line.
        return r;
    }
    m_takes.push_back(take);
    return r;
}

Exchange PlannedLine::respond(const Bytes& request)
{
    Exchange x;
    const int index = m_plan.requestOf(request);
    // Checked before the attempt indexes the plan; the empty exchange leaves the request
    // unanswered.
    if (index < 0 || m_attemptsMade[index] >= kAttempts) {
        m_strayTransmit = true;
        return x;
    }
    const unsigned attempt = m_attemptsMade[index]++;
    m_transmits.push_back({static_cast<unsigned>(index), attempt, m_clock.now()});
    for (const Element& e : m_plan.requests[index].attempts[attempt].elements) {
        if (e.kind == Kind::CountFails || e.kind == Kind::ReadFails) {
            RxEvent failure = e.kind == Kind::CountFails ? RxEvent::countFails(kHostCountCode)
                                                         : RxEvent::readFails(kHostReadCode);
            failure.lingers = true;
            failure.afterMs = e.atMs;
            x.rx.push_back(failure);
            continue;
        }
        for (const Piece& p : e.pieces)
            x.rx.push_back(RxEvent::arrivesAfter(p.atMs, p.bytes));
    }
    return x;
}

}  // namespace sequence
