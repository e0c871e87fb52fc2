// Feeds arbitrary deliveries of link bytes to the worker's receive loop,
// through the whole engine (handler, pending queue, worker, transaction,
// hand-over) over a scripted link on a manual clock, so that one input costs
// microseconds instead of the 800 ms of a real deadline.  Whatever the host's
// receive function delivers or claims, the exchange must end with one of its
// result codes, read no step larger than the engine's bound, store no more
// data than was asked for, leave a failed write's data alone, send at most
// two requests and spend at most two deadlines and their pauses from the
// first transmit on.  Complete
// frames of another slave address, and replies of the wrong kind or size, are
// dropped from a gathering, and what the first attempt leaves unread is
// drained before the second request, so the seeds include frames of slave 9
// before and instead of the reply.  A write is confirmed only by its own
// echo.  When the first attempt delivers nothing but one whole frame that
// answers no request of ours (another slave's, or a reply of the wrong kind
// or size), the reply follows it in the same attempt and must be taken there.
//
// Input layout: byte 0 chooses the case, the rest are receive events.
//   bit 0     the transaction is a write, else a read
//   bit 1     append a valid CRC over the data bytes of the first attempt (a
//             fuzzer would almost never find one by itself)
//   bit 2     the second attempt gets a clean reply: the result must then be 0
//   bits 3-7  register count - 1 (1 to 32)
// Each event starts with a tag byte:
//   00nnnnnn  n + 1 data bytes follow
//   01nnnnnn  n + 1 count queries find nothing waiting
//   10nnnnnn  the count query reports n * 7 + 1 bytes waiting, the read
//             delivers the next byte's value of data bytes that follow
//   11....00  the count query fails with a host code
//   11....01  the read fails with a host code
//   11....10  the read claims far more than it delivers of the next byte's
//             value of data bytes
//   11....11  the events that follow belong to the second attempt
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "devicedouble.h"
#include "fuzzengine.h"
#include "modbusframe.h"
#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "norbprotocolqueueprocessor.h"
#include "scriptedlink.h"
#include "testframes.h"
#include "velorresultcodes.h"

namespace {

const unsigned kHostCountCode = 0x8000F00Du;
const unsigned kHostReadCode = 0x8000BEEFu;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "link worker broke a promise: %s\n", what);
        std::abort();
    }
}

bool isExchangeResult(unsigned result)
{
    switch (result) {
    case VELOR_S_OK:
    case VELOR_E_TIMEOUT:
    case VELOR_E_BAD_RESPONSE:
    case VELOR_E_NOT_AVAILABLE:
    case VELOR_E_OUT_OF_RANGE:
    case VELOR_E_PENDING:
    case VELOR_E_UNEXPECTED:
    case kHostCountCode:
    case kHostReadCode:
        return true;
    default:
        return false;
    }
}

// The engine with a scripted link installed for the whole run.
struct Engine : FuzzEngine {
    Engine()
    {
        link.install(&handler);
        link.useClock(&clock);
    }
    ScriptedLink link;
};

Engine& engine()
{
    // Never destroyed: its worker runs until the process ends.
    static Engine* e = new Engine;
    return *e;
}

// Reads `n` bytes (fewer at the end of the input) from `at`.
Bytes take(const uint8_t*& at, const uint8_t* end, size_t n)
{
    const size_t available = static_cast<size_t>(end - at);
    if (n > available)
        n = available;
    Bytes b(at, at + n);
    at += n;
    return b;
}

struct Script {
    std::vector<RxEvent> attempts[2];
    Bytes firstData;  // every data byte of the first attempt, for the CRC
};

Script parseEvents(const uint8_t* at, const uint8_t* end)
{
    Script s;
    int attempt = 0;
    while (at < end) {
        const uint8_t tag = *at++;
        const unsigned n = tag & 0x3Fu;
        std::vector<RxEvent>& events = s.attempts[attempt];
        RxEvent e;
        switch (tag >> 6) {
        case 0:
            e = RxEvent::data(take(at, end, n + 1));
            break;
        case 1:
            events.insert(events.end(), n + 1, RxEvent::nothing());
            continue;
        case 2: {
            const size_t length = at < end ? *at++ : 0;
            e = RxEvent::reportsWaiting(n * 7 + 1, take(at, end, length));
            break;
        }
        default:
            switch (tag & 3u) {
            case 0:
                e = RxEvent::countFails(kHostCountCode);
                break;
            case 1:
                e = RxEvent::readFails(kHostReadCode);
                break;
            case 2: {
                const size_t length = at < end ? *at++ : 0;
                e = RxEvent::readClaims(0x7FFFFFF0u, take(at, end, length));
                break;
            }
            default:
                attempt = 1;
                continue;
            }
        }
        if (attempt == 0)
            s.firstData.insert(s.firstData.end(), e.bytes.begin(), e.bytes.end());
        events.push_back(e);
    }
    return s;
}

// Every event delivers bytes: no failure, no poll that finds nothing.
bool onlyData(const std::vector<RxEvent>& events)
{
    for (const RxEvent& e : events)
        if (e.kind != RxEvent::Data || e.bytes.empty())
            return false;
    return true;
}

// One whole frame (as long as its layout says) that is no reply to `t`.
bool isWholeStray(const Bytes& frame, const DeviceTransaction& t)
{
    const unsigned size = static_cast<unsigned>(frame.size());
    if (frame.empty() || frame.size() > MF_MAX_FRAME_SIZE || mf_leading_frame_size(frame.data(), size) != size)
        return false;
    return frame[0] != 1 || t.leadingStraySize(frame) == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const bool write = flags & 1u;
    const bool appendCrc = flags & 2u;
    const bool cleanSecond = flags & 4u;
    const unsigned short count = static_cast<unsigned short>((flags >> 3) + 1);

    DeviceTransaction* t = new DeviceTransaction(write ? DeviceTransaction::Write : DeviceTransaction::Read, 1,
                                                 0x2000, count);
    const Bytes reply = write ? writeReply(1, 0x2000, count) : readReply(1, std::vector<uint16_t>(count, 0xA55A));
    Script s = parseEvents(data + 1, data + size);
    bool strayThenReply = false;
    if (appendCrc) {
        const Bytes framed = withCrc(s.firstData);
        s.attempts[0].push_back(RxEvent::data(Bytes(framed.end() - 2, framed.end())));
        strayThenReply = onlyData(s.attempts[0]) && isWholeStray(framed, *t);
        if (strayThenReply)
            s.attempts[0].push_back(RxEvent::data(reply));
    }
    Exchange first;
    first.rx = s.attempts[0];
    Exchange second;
    if (cleanSecond) {
        second = Exchange::reply(reply);
    } else {
        second.rx = s.attempts[1];
    }

    Engine& e = engine();
    e.link.script({first, second});
    e.link.clearRecords();
    // The line rests between inputs: a time-out of the last one holds no
    // request of this one back.
    e.clock.advance(LinkClock::Milliseconds(ProtocolQueueProcessor::kLateReplyHoldMs));
    e.clock.reset();

    if (write)
        t->setPayloadData(Bytes(2u * count, 0x11));
    e.handler.addTransaction(t, false);
    require(e.device->waitForCollected(1, 30000), "the transaction was handed over");
    std::vector<DeviceTransaction*> done = e.device->releaseCollected();
    require(done.size() == 1 && done[0] == t, "exactly this transaction came back");

    const unsigned result = t->errorCode();
    require(isExchangeResult(result), "the result is an exchange result");
    if (cleanSecond || strayThenReply)
        require(result == 0, "a clean reply, in the second attempt or behind a whole stray, succeeds");
    // A read stores exactly what it asked for; a confirmed write stores
    // nothing, since only its echo confirms it.
    if (result == 0)
        require(t->payloadData().size() == (write ? 0u : 2u * count), "the reply matches the request");
    else if (write)
        require(t->payloadData() == Bytes(2u * count, 0x11), "a failed write keeps its data");

    const std::vector<Bytes> requests = e.link.requests();
    require(!requests.empty() && requests.size() <= 2, "one or two requests");
    if (strayThenReply)
        require(requests.size() == 1, "the reply behind a whole stray is taken in the first attempt");
    for (const Bytes& r : requests)
        require(r == requests[0], "the second attempt repeats the request");
    for (unsigned length : e.link.readLengths())
        require(length >= 1 && length <= ProtocolQueueProcessor::kMaxReceiveStep, "bounded receive step");
    require(!e.link.readWithoutWaiting(), "reads only after bytes were reported waiting");
    // Timed from the first transmit: before it, a frame that the last input
    // left arriving on the line is drained to its end or its silence.
    const long long exchangeMs = boost::chrono::duration_cast<LinkClock::Milliseconds>(
                                     e.clock.now() - e.link.requestTimes().front())
                                     .count();
    require(exchangeMs <= 2 * (800 + 80), "at most two deadlines and their pauses");

    delete t;
    return 0;
}
