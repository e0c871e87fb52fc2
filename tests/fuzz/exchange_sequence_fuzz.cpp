// Whole sequences of exchanges on one line, through the whole engine
// (handler, pending queue, worker, transactions, hand-over) over a scripted
// link on a manual clock, so that pauses, deadlines and the line's rest after
// unanswered attempts cost no real time.  Two to four requests to slave 1 go
// out one after the other: reads of one size, of blocks of their own, and
// writes of one register each, to registers of their own.  For every attempt
// the input says whether its reply comes in time, late or never, whole or
// damaged, what noise, failures of the host's receive function and frames of
// other slaves (whole or damaged, of functions with and without a layout,
// with any data) come around it, and how all of it is cut into the pieces
// that the host hands over and how far apart.  Every reply names in its words
// the request and the attempt it answers (sequenceplan.h).
//
// The promise, checked after every run on a line of the model:
// - a read reports success only with the words of a reply to one of its own
//   attempts, and a write only after its own echo came in the window of its
//   last attempt;
// - every request comes back, each after at most two transmits, in the order
//   queued, within a bounded virtual time.
//
// The line model (sequencemodel.h) may assume what no worker can tell
// apart, and leaves out the runs that break it instead of narrowing what is
// generated:
// - a reply's first byte reaches the host at most 1600 ms after its request;
// - no unbroken run of noise as long as a reply starts at a byte equal to the
//   slave's address, except a damaged copy of an attempt's own reply read
//   before the next transmit;
// - no CRC-valid frame of the slave (of any layout, an exception reply
//   included, or of a function without a layout) is formed by noise, by a
//   damaged frame or by bytes inside other frames' data where a reading could
//   start: bytes inside a whole frame are read only where a receive step
//   begins, since a gathering may start there;
// - no gap inside one frame reaches the silence of 50 ms: the pieces of one
//   element come less than 50 ms apart.
//
// Input layout (every byte past the end reads as 0):
//   byte 0     bits 0-1: requests - 2 (3 also gives 4); bits 2-5: registers
//              per read - 1
//   byte 1     bit i: request i is a write (else a read)
//   bytes 2-4  the host queues requests 1, 2 and 3 this many 10 ms after the
//              one before came back
//   then the elements of each attempt in turn (R0 attempt 1, R0 attempt 2,
//   R1 attempt 1, ...), each list ended by a byte C2 to FF:
//     00-3F [o][damage][cut]                the attempt's reply
//     40-7F [o][cut] n bytes                noise of n = tag - 0x3F bytes
//     80-BF [o][damage][cut][s][f] n bytes  a frame of slave s (1 becomes 9)
//                                           with function f and n = tag - 0x80
//                                           data bytes (a read reply's byte
//                                           count is the first), CRC appended
//     C0 [o]                                the count query fails
//     C1 [o]                                the read fails
//   [o]       the first piece reaches the host min(o * 8, 1600) ms after the
//             attempt's transmit; an attempt's elements come in that order
//   [damage]  00: whole; else [d][v]: byte (d - 1) % size XOR v, or for v 00
//             the frame cut short to 1 + (d - 1) % (size - 1) bytes
//   [cut]     [c] and, for each of c % 8 more pieces, [s][g]: the piece
//             before it is s bytes long (at least 1, never all that is left;
//             the last piece takes the rest), and it comes g % 50 ms later
// A second reply in one attempt is read and left out.
//
// SEQUENCE_FUZZ_TRACE=1 in the environment prints each run's plan and what
// came of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devicedouble.h"
#include "fuzzengine.h"
#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "sequenceline.h"
#include "sequencemodel.h"
#include "sequenceplan.h"
#include "velorresultcodes.h"

using namespace sequence;

namespace {

// Far beyond the longest exchange of one request: two attempts, the line's
// rest before it and a reply still being handed over at its end.
const long long kVirtualMsPerRequest = 6000;
// Between two inputs the line rests this long: nothing one input left owed
// holds up the next.
const LinkClock::Milliseconds kBetweenInputs(10000);
const unsigned kRealTimeoutMs = 30000;

FuzzEngine& engine()
{
    // Never destroyed: its worker runs until the process ends.
    static FuzzEngine* e = new FuzzEngine;
    return *e;
}

bool tracing()
{
    static const bool on = std::getenv("SEQUENCE_FUZZ_TRACE") != nullptr;
    return on;
}

long long msBetween(LinkClock::TimePoint from, LinkClock::TimePoint to)
{
    return boost::chrono::duration_cast<LinkClock::Milliseconds>(to - from).count();
}

std::string words(const Bytes& payload)
{
    unsigned request = 0;
    unsigned attempt = 0;
    if (wordsOf(payload, request, attempt))
        return "the words of R" + std::to_string(request) + " attempt " + std::to_string(attempt + 1);
    return payload.empty() ? "no data" : "data " + hex(payload);
}

std::string report(const Plan& plan, const std::vector<Transmit>& transmits, const std::vector<Outcome>& outcomes,
                   LinkClock::TimePoint origin)
{
    std::string s = describe(plan);
    char text[128];
    for (const Transmit& t : transmits) {
        std::snprintf(text, sizeof text, "sent R%u attempt %u at %lld ms\n", t.request, t.attempt + 1,
                      msBetween(origin, t.at));
        s += text;
    }
    for (size_t r = 0; r < outcomes.size(); ++r) {
        std::snprintf(text, sizeof text, "R%zu came back with 0x%08X, %s\n", r, outcomes[r].result,
                      words(outcomes[r].payload).c_str());
        s += text;
    }
    return s;
}

[[noreturn]] void broken(const std::string& what, const std::string& context)
{
    std::fprintf(stderr, "exchange sequence broke a promise: %s\n%s", what.c_str(), context.c_str());
    std::abort();
}

DeviceTransaction* transactionFor(const Request& r)
{
    auto* t = new DeviceTransaction(r.write ? DeviceTransaction::Write : DeviceTransaction::Read, kSlave, r.start,
                                    r.count);
    if (r.write)
        t->setPayloadData(r.writeData);
    return t;
}

// What the promise says of one request that came back.
std::string promiseBroken(const Plan& plan, const Realized& line, unsigned index, const Outcome& o)
{
    const Request& r = plan.requests[index];
    if (o.result != 0)
        return std::string();
    const std::string who = "R" + std::to_string(index);
    if (r.write) {
        if (!o.payload.empty())
            return who + ", a write, stored data on success";
        if (!wholeReplyReadInLastWindow(line, index))
            return who + ", a write, succeeded without its own echo in its last attempt";
        return std::string();
    }
    unsigned request = 0;
    unsigned attempt = 0;
    if (o.payload.size() != 2u * r.count || !wordsOf(o.payload, request, attempt) || request != index)
        return who + " reported success with " + words(o.payload);
    return std::string();
}

// Queues the requests one after the other, each once the one before came
// back and the host's pause before it has passed.
std::vector<Outcome> runRequests(FuzzEngine& e, const Plan& plan)
{
    for (size_t i = 0; i < plan.requests.size(); ++i) {
        const Request& r = plan.requests[i];
        if (i > 0)
            e.clock.advance(LinkClock::Milliseconds(r.gapMs));
        e.handler.addTransaction(transactionFor(r), false);
        if (!e.device->waitForCollected(i + 1, kRealTimeoutMs))
            broken("R" + std::to_string(i) + " never came back", describe(plan));
    }
    std::vector<Outcome> outcomes;
    for (DeviceTransaction* t : e.device->releaseCollected()) {
        outcomes.push_back({t->errorCode(), t->payloadData()});
        delete t;
    }
    return outcomes;
}

void trace(const std::string& context, const PlannedLine& planned, LinkClock::TimePoint origin)
{
    std::fprintf(stderr, "%s", context.c_str());
    for (const Take& t : planned.takes())
        std::fprintf(stderr, "  took at %lld ms after %zu transmits: %s\n", msBetween(origin, t.at),
                     t.transmitsBefore, t.kind == Take::Data ? hex(t.bytes).c_str() : "a failure");
}

// Every request went out at most twice, in the order queued, and the whole
// sequence ended in bounded virtual time.
void checkTheExchanges(const Plan& plan, const PlannedLine& planned, long long elapsedMs,
                       const std::string& context)
{
    if (planned.strayTransmit())
        broken("a request went out that was none of the queued ones, or a third time", context);
    const std::vector<Transmit>& transmits = planned.transmits();
    for (size_t k = 1; k < transmits.size(); ++k)
        if (transmits[k].request < transmits[k - 1].request)
            broken("the requests went out out of order", context);
    long long budgetMs = 0;
    for (const Request& r : plan.requests)
        budgetMs += r.gapMs + kVirtualMsPerRequest;
    if (elapsedMs > budgetMs)
        broken("the sequence took " + std::to_string(elapsedMs) + " ms of virtual time", context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Plan plan;
    if (!parsePlan(data, size, plan))
        return 0;

    FuzzEngine& e = engine();
    e.clock.advance(kBetweenInputs);
    e.clock.reset();
    const LinkClock::TimePoint origin = e.clock.now();
    PlannedLine planned(plan, e.clock);
    planned.install(&e.handler);
    const std::vector<Outcome> outcomes = runRequests(e, plan);
    // Nothing may call into a line that is gone.
    e.handler.setTxHandler(nullptr, 0);
    e.handler.setRxHandler(nullptr, 0);

    const std::string context = report(plan, planned.transmits(), outcomes, origin);
    if (tracing())
        trace(context, planned, origin);
    checkTheExchanges(plan, planned, e.clock.elapsed().count(), context);

    Realized line;
    std::string why;
    if (!realize(plan, planned.transmits(), planned.takes(), line, why))
        broken("the scripted line fell out of step with its plan: " + why, context);
    why = outsideModel(plan, line, outcomes);
    if (!why.empty()) {
        if (tracing())
            std::fprintf(stderr, "left out, off the model's line: %s\n", why.c_str());
        return 0;
    }
    for (unsigned i = 0; i < outcomes.size(); ++i) {
        const std::string what = promiseBroken(plan, line, i, outcomes[i]);
        if (!what.empty())
            broken(what, context);
    }
    return 0;
}
