// The link worker over a scripted link on a manual clock: attempts, pauses,
// deadlines and every transport result, child transactions, the bounds on
// what the host's receive function may hand over, requests that are never
// sent, late replies and frames of other slaves that must never answer a
// request, and a worker that outlives exceptions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devicedouble.h"
#include "logcapture.h"
#include "manuallinkclock.h"
#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "norbprotocolqueueprocessor.h"
#include "scriptedlink.h"
#include "testframes.h"
#include "transactiondoubles.h"
#include "velorresultcodes.h"

namespace {

const unsigned char kSlave = 1;
// The worked read reply: registers 0x1234 and 0x5678.
const Bytes kReply = readReply(kSlave, {0x1234, 0x5678});
const Bytes kReplyData = {0x12, 0x34, 0x56, 0x78};

// A manual clock that runs a step of the host's once, right after the first
// pause that follows its arming: the host changing its link functions while
// the worker waits between two attempts.
class HostStepClock : public ManualLinkClock {
public:
    void afterNextPause(std::function<void()> step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_step = std::move(step);
    }
    void pause(Milliseconds duration) override
    {
        ManualLinkClock::pause(duration);
        std::function<void()> step;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            step.swap(m_step);
        }
        if (step)
            step();
    }

private:
    std::mutex m_mutex;
    std::function<void()> m_step;
};

// One handler with one device double on slave 1, a scripted link and a
// manual clock; transactions are run one at a time and collected.
class Engine {
public:
    Engine() : handler(u"TORVA", &binder, &clock)
    {
        link.install(&handler);
        link.useClock(&clock);
        device = static_cast<DeviceDouble*>(handler.buildDevice(u"dev", u"1", 0));
    }
    ~Engine() { handler.destroyDevice(device); }

    // Queues `t` and waits until the device has collected it.
    DeviceTransaction* run(DeviceTransaction* t, bool urgent = false)
    {
        const size_t before = device->collected().size();
        handler.addTransaction(t, urgent);
        EXPECT_TRUE(device->waitForCollected(before + 1)) << "transaction never completed";
        return t;
    }

    HostStepClock clock;
    DeviceDoubleBinder binder;
    ScriptedLink link;
    NorbProtocolHandler handler;
    DeviceDouble* device = nullptr;
};

DeviceTransaction* readOf(unsigned short slave = kSlave, unsigned short start = 0x3000,
                          unsigned short count = 2)
{
    return new DeviceTransaction(DeviceTransaction::Read, slave, start, count);
}

enum LinkSetup { BothFunctions, NoTransmit, NoReceive };

struct AttemptCase {
    const char* what;
    std::vector<Exchange> script;
    unsigned result;
    size_t transmits;
    unsigned virtualMs;  // time spent in pauses
    Bytes data;          // payload afterwards
    LinkSetup setup = BothFunctions;
};

Exchange withEvents(std::vector<RxEvent> events, long long txResult = Exchange::kAcceptAll)
{
    Exchange x;
    x.txResult = txResult;
    x.rx = std::move(events);
    return x;
}

// Cases share one engine: between two of them the line rests long enough
// for any reply that a time-out left on its way, so that each case starts on
// a quiet line and is timed from zero.
void restTheLine(ManualLinkClock& clock)
{
    clock.advance(LinkClock::Milliseconds(ProtocolQueueProcessor::kLateReplyHoldMs));
    clock.reset();
}

// A silent receive polls after pauses of 80, 40, 20 and then 10 ms until
// 800 ms have passed; every failed receive adds 80 ms before the flush.
const unsigned kSilentAttemptMs = 800 + 80;

TEST(LinkWorker, AttemptsPausesAndResultsOverAScriptedLink)
{
    const unsigned hostTxCode = 0x80001234u;
    const unsigned hostRxCode = 0x80004321u;
    // Silence for exactly the 69 polls that fill the deadline, then a reply.
    std::vector<RxEvent> lateReply(69, RxEvent::nothing());
    lateReply.push_back(RxEvent::data(kReply));
    const AttemptCase cases[] = {
        {"clean reply", {Exchange::reply(kReply)}, 0, 1, 0, kReplyData},
        {"time-out twice", {Exchange::silence(), Exchange::silence()}, VELOR_E_TIMEOUT, 2,
         2 * kSilentAttemptMs, {}},
        {"exception code 2 twice",
         {Exchange::reply(exceptionReply(kSlave, 0x04, 2)), Exchange::reply(exceptionReply(kSlave, 0x04, 2))},
         VELOR_E_OUT_OF_RANGE, 2, 2 * 80, {}},
        {"exception code 6, then a clean reply",
         {Exchange::reply(exceptionReply(kSlave, 0x04, 6)), Exchange::reply(kReply)}, 0, 2, 80, kReplyData},
        {"reply in three chunks, polls between them",
         {withEvents({RxEvent::nothing(), RxEvent::data(Bytes(kReply.begin(), kReply.begin() + 3)),
                      RxEvent::nothing(), RxEvent::data(Bytes(kReply.begin() + 3, kReply.begin() + 5)),
                      RxEvent::nothing(), RxEvent::data(Bytes(kReply.begin() + 5, kReply.end()))})},
         0, 1, 80 + 40 + 20, kReplyData},
        {"stray byte, then a clean reply to the repeated request",
         {withEvents({RxEvent::data({0x55}), RxEvent::data(kReply)}), Exchange::reply(kReply)}, 0, 2,
         kSilentAttemptMs, kReplyData},
        {"no transmit function", {}, VELOR_E_NOT_INITIALIZED, 0, 200, {}, NoTransmit},
        {"no receive function: nothing is sent, each attempt fails as its receive would",
         {}, VELOR_E_NOT_INITIALIZED, 0, 2 * 80, {}, NoReceive},
        {"short write, then accepted",
         {Exchange::transmitReturns(5), Exchange::reply(kReply)}, 0, 2, 200, kReplyData},
        {"short write twice: no pause after the last",
         {Exchange::transmitReturns(7), Exchange::transmitReturns(0)}, VELOR_E_SHORT_WRITE, 2, 200, {}},
        {"transmit accepting more than the request counts as sent",
         {withEvents({RxEvent::data(kReply)}, 100)}, 0, 1, 0, kReplyData},
        {"transmit failure code passed on",
         {Exchange::transmitReturns(hostTxCode), Exchange::transmitReturns(hostTxCode)}, hostTxCode, 2, 200,
         {}},
        {"count query failure code passed on",
         {withEvents({RxEvent::countFails(hostRxCode)}), withEvents({RxEvent::countFails(hostRxCode)})},
         hostRxCode, 2, 2 * 80, {}},
        {"read failure code passed on",
         {withEvents({RxEvent::readFails(hostRxCode)}), withEvents({RxEvent::readFails(hostRxCode)})},
         hostRxCode, 2, 2 * 80, {}},
        {"9 bytes reported, 7 delivered: only those 7 join",
         {withEvents({RxEvent::reportsWaiting(9, Bytes(kReply.begin(), kReply.begin() + 7)),
                      RxEvent::data(Bytes(kReply.begin() + 7, kReply.end()))})},
         0, 1, 0, kReplyData},
        {"a read claiming more than its buffer counts only the buffer",
         {withEvents({RxEvent::readClaims(5000, kReply)})}, 0, 1, 0, kReplyData},
        {"function code 0x03 accepted as a read reply",
         {Exchange::reply(readReply(kSlave, {0x1234, 0x5678}, 0x03))}, 0, 1, 0, kReplyData},
        {"unexpected function code twice",
         {Exchange::reply(withCrc({kSlave, 0x07, 0x00})), Exchange::reply(withCrc({kSlave, 0x07, 0x00}))},
         VELOR_E_BAD_RESPONSE, 2, 2 * 80, {}},
        {"replies with another slave address are no replies: both attempts time out",
         {Exchange::reply(readReply(9, {0x1234, 0x5678})), Exchange::reply(readReply(9, {0x1234, 0x5678}))},
         VELOR_E_TIMEOUT, 2, 2 * kSilentAttemptMs, {}},
        {"a reply arriving after the deadline is taken by the flush",
         {withEvents(lateReply), Exchange::reply(kReply)}, 0, 2, kSilentAttemptMs, kReplyData},
    };

    Engine e;
    for (const AttemptCase& c : cases) {
        SCOPED_TRACE(c.what);
        e.link.install(&e.handler);
        if (c.setup == NoTransmit)
            e.handler.setTxHandler(nullptr, 0);
        if (c.setup == NoReceive)
            e.handler.setRxHandler(nullptr, 0);
        e.link.script(c.script);
        restTheLine(e.clock);
        const size_t before = e.link.requests().size();
        const unsigned queriesBefore = e.link.countQueries();

        DeviceTransaction* t = e.run(readOf());

        EXPECT_EQ(t->errorCode(), c.result);
        const std::vector<Bytes> requests = e.link.requests();
        ASSERT_EQ(requests.size() - before, c.transmits);
        for (size_t i = before; i < requests.size(); ++i)
            EXPECT_EQ(requests[i], readRequest(kSlave, 0x3000, 2));
        EXPECT_EQ(e.clock.elapsed().count(), static_cast<long long>(c.virtualMs));
        EXPECT_EQ(t->payloadData(), c.data);
        EXPECT_FALSE(e.link.readWithoutWaiting());
        if (c.setup == NoTransmit) {
            EXPECT_EQ(e.link.countQueries(), queriesBefore);
        }
        EXPECT_EQ(e.link.unused(), 0u);
    }
}

Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Two reads one after the other, A of 0x3000 and B of 0x3010, with a frame
// on the line that is no answer to B's request: a late reply that A's
// exchange left behind, or a frame of another slave address.
struct StrayCase {
    const char* what;
    Exchange exchangeA;
    std::vector<Exchange> exchangesB;
    unsigned resultB;
    size_t transmitsB;
    unsigned virtualMsB;
    Bytes dataB;
};

TEST(LinkWorker, LateRepliesAndFramesOfOtherSlavesNeverAnswerARequest)
{
    const Bytes replyA = readReply(kSlave, {0x1111, 0x2222});
    const Bytes replyB = readReply(kSlave, {0x3333, 0x4444});
    const Bytes dataB = {0x33, 0x33, 0x44, 0x44};
    const Bytes lateOfSameSlave = readReply(kSlave, {0xDEAD, 0xBEEF});
    const Bytes otherSlave = readReply(9, {0x9999, 0x9999});
    const Bytes otherSlaveException = exceptionReply(9, 0x04, 2);
    const Bytes otherThenB = [&] {
        Bytes b = otherSlave;
        b.insert(b.end(), replyB.begin(), replyB.end());
        return b;
    }();
    const size_t split = otherSlave.size() + 3;
    // Frames of another slave that close with a valid CRC before their end as
    // well: a CRC whose high byte is 0x00, and a match inside the data
    // (bytes 5 and 6 are the CRC of the five before them).
    const Bytes lowCrcOfOther = {0x09, 0x04, 0x04, 0x02, 0xC1, 0x00, 0x00, 0x22, 0x00};
    const Bytes lowCrcExceptionOfOther = {0x09, 0x84, 0x07, 0x83, 0x00};
    const Bytes innerMatchOfOther = {0x09, 0x04, 0x06, 0x12, 0x34, 0x14, 0x47, 0x56, 0x78, 0x3F, 0x82};
    // Frames of another slave one byte longer than their layout, with a valid
    // CRC only at their end: by layout no frame, so never dropped as one, and
    // still no reply of this slave.
    const Bytes longerReplyOfOther = withCrc({0x09, 0x04, 0x04, 0x99, 0x99, 0x99, 0x99, 0x55});
    const Bytes longerExceptionOfOther = withCrc({0x09, 0x84, 0x02, 0x55});
    const StrayCase cases[] = {
        {"late reply of the same slave, read apart from the right one",
         withEvents({RxEvent::data(replyA), RxEvent::late(lateOfSameSlave)}), {Exchange::reply(replyB)}, 0, 1, 0,
         dataB},
        {"late reply of the same slave, read together with the right one",
         withEvents({RxEvent::data(replyA), RxEvent::late(lateOfSameSlave, true)}), {Exchange::reply(replyB)}, 0,
         1, 0, dataB},
        {"late frame of another slave waiting before the request",
         withEvents({RxEvent::data(replyA), RxEvent::late(otherSlave)}), {Exchange::reply(replyB)}, 0, 1, 0,
         dataB},
        {"another slave's frame, then the right one in a second receive step", Exchange::reply(replyA),
         {withEvents({RxEvent::data(otherSlave), RxEvent::data(replyB)})}, 0, 1, 0, dataB},
        {"another slave's frame and the right one in one receive step", Exchange::reply(replyA),
         {Exchange::reply(otherThenB)}, 0, 1, 0, dataB},
        {"another slave's frame and the start of the right one in one step", Exchange::reply(replyA),
         {withEvents({RxEvent::data(Bytes(otherThenB.begin(), otherThenB.begin() + split)),
                      RxEvent::data(Bytes(otherThenB.begin() + split, otherThenB.end()))})},
         0, 1, 0, dataB},
        {"another slave's exception reply, then the right one", Exchange::reply(replyA),
         {withEvents({RxEvent::data(otherSlaveException), RxEvent::data(replyB)})}, 0, 1, 0, dataB},
        {"only another slave answers: the attempt runs to its deadline", Exchange::reply(replyA),
         {Exchange::reply(otherSlave), Exchange::reply(replyB)}, 0, 2, kSilentAttemptMs, dataB},
        {"another slave's frame whose CRC ends in 0x00, then the right one", Exchange::reply(replyA),
         {withEvents({RxEvent::data(lowCrcOfOther), RxEvent::data(replyB)})}, 0, 1, 0, dataB},
        {"another slave's frame whose CRC ends in 0x00 and the right one in one step", Exchange::reply(replyA),
         {Exchange::reply(concat(lowCrcOfOther, replyB))}, 0, 1, 0, dataB},
        {"another slave's exception reply whose CRC ends in 0x00 and the right one in one step",
         Exchange::reply(replyA), {Exchange::reply(concat(lowCrcExceptionOfOther, replyB))}, 0, 1, 0, dataB},
        {"another slave's frame with a CRC match inside its data, then the right one", Exchange::reply(replyA),
         {withEvents({RxEvent::data(innerMatchOfOther), RxEvent::data(replyB)})}, 0, 1, 0, dataB},
        {"another slave's frame with a CRC match inside its data and the right one in one step",
         Exchange::reply(replyA), {Exchange::reply(concat(innerMatchOfOther, replyB))}, 0, 1, 0, dataB},
        {"another slave's read reply longer than its layout: the attempt runs to its deadline",
         Exchange::reply(replyA), {Exchange::reply(longerReplyOfOther), Exchange::reply(replyB)}, 0, 2,
         kSilentAttemptMs, dataB},
        {"another slave's exception reply longer than its layout: the attempt runs to its deadline",
         Exchange::reply(replyA), {Exchange::reply(longerExceptionOfOther), Exchange::reply(replyB)}, 0, 2,
         kSilentAttemptMs, dataB},
    };

    Engine e;
    for (const StrayCase& c : cases) {
        SCOPED_TRACE(c.what);
        e.link.clearRecords();
        std::vector<Exchange> script = {c.exchangeA};
        script.insert(script.end(), c.exchangesB.begin(), c.exchangesB.end());
        e.link.script(script);

        DeviceTransaction* a = e.run(readOf(kSlave, 0x3000, 2));
        e.clock.reset();
        DeviceTransaction* b = e.run(readOf(kSlave, 0x3010, 2));

        EXPECT_EQ(a->errorCode(), 0u);
        EXPECT_EQ(a->payloadData(), (Bytes{0x11, 0x11, 0x22, 0x22}));
        EXPECT_EQ(b->errorCode(), c.resultB);
        EXPECT_EQ(b->payloadData(), c.dataB);
        std::vector<Bytes> wire = {readRequest(kSlave, 0x3000, 2)};
        wire.insert(wire.end(), c.transmitsB, readRequest(kSlave, 0x3010, 2));
        EXPECT_EQ(e.link.requests(), wire);
        EXPECT_EQ(e.clock.elapsed().count(), static_cast<long long>(c.virtualMsB));
        EXPECT_FALSE(e.link.readWithoutWaiting());
        EXPECT_EQ(e.link.unused(), 0u);
        // What the session was handed is what the transaction holds.
        const std::vector<DeviceTransaction*> handed = e.device->collected();
        ASSERT_FALSE(handed.empty());
        EXPECT_EQ(handed.back(), b);
    }
}

// A reply answers its own request only: one of the other kind (a write's
// echo to a read, a read reply to a write), of another size, or the echo of
// another write is dropped like a frame of another slave, and the gathering
// goes on behind it.
struct WrongKindCase {
    const char* what;
    DeviceTransaction::TransactionType type;
    unsigned short start;
    unsigned short count;
    std::vector<Exchange> script;
    unsigned result;
    size_t transmits;
    Bytes stored;  // payload afterwards
};

TEST(LinkWorker, RepliesOfTheWrongKindOrSizeAnswerNoRequest)
{
    const auto R = DeviceTransaction::Read;
    const auto W = DeviceTransaction::Write;
    // The echo of a write of 0x2043, as the controller sends it.
    const Bytes echoOf2043 = {0x01, 0x10, 0x20, 0x43, 0x00, 0x01, 0xFB, 0xDD};
    const Bytes replyOf2040 = readReply(kSlave, {0x2040});
    std::vector<uint16_t> sixteen;
    for (uint16_t r = 0x1020; r < 0x1030; ++r)
        sixteen.push_back(r);
    const Bytes fiveWords = readReply(kSlave, {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD, 0xEEEE});
    const Bytes sixteenWords = readReply(kSlave, sixteen);
    const Bytes sixteenData(sixteenWords.begin() + 3, sixteenWords.end() - 2);
    const Bytes writeData = {0x00, 0xC8};
    const Bytes readReplyToWrite = readReply(kSlave, {0x1234});
    const Bytes echoOf2000 = writeReply(kSlave, 0x2000, 1);
    // Strays that close with a valid CRC before their end as well: a CRC
    // whose high byte is 0x00, and a match inside the data (bytes 5 and 6 are
    // the CRC of the five before them).
    const Bytes lowCrc = {0x01, 0x04, 0x04, 0x02, 0xC0, 0x00, 0x00, 0xFA, 0x00};
    const Bytes innerMatch = {0x01, 0x04, 0x06, 0x12, 0x34, 0xF5, 0x86, 0x56, 0x78, 0x3F, 0x82};
    const WrongKindCase cases[] = {
        {"a write's echo, then the read's reply", R, 0x2040, 1,
         {withEvents({RxEvent::data(echoOf2043), RxEvent::data(replyOf2040)})}, 0, 1, {0x20, 0x40}},
        {"a write's echo and the read's reply in one receive step", R, 0x2040, 1,
         {Exchange::reply(concat(echoOf2043, replyOf2040))}, 0, 1, {0x20, 0x40}},
        {"a write's echo alone confirms no read", R, 0x2040, 1,
         {Exchange::reply(echoOf2043), Exchange::reply(echoOf2043)}, VELOR_E_TIMEOUT, 2, {}},
        {"5 words, then the 16 asked for", R, 0x1020, 16,
         {withEvents({RxEvent::data(fiveWords), RxEvent::data(sixteenWords)})}, 0, 1, sixteenData},
        {"5 words and the 16 in one receive step", R, 0x1020, 16, {Exchange::reply(concat(fiveWords, sixteenWords))},
         0, 1, sixteenData},
        {"5 words alone fill no register of a read of 16", R, 0x1020, 16,
         {Exchange::reply(fiveWords), Exchange::reply(fiveWords)}, VELOR_E_TIMEOUT, 2, {}},
        {"a read reply, then the write's echo", W, 0x2000, 1,
         {withEvents({RxEvent::data(readReplyToWrite), RxEvent::data(echoOf2000)})}, 0, 1, {}},
        {"a read reply alone confirms no write", W, 0x2000, 1,
         {Exchange::reply(readReplyToWrite), Exchange::reply(readReplyToWrite)}, VELOR_E_TIMEOUT, 2, writeData},
        {"the echo of another write confirms no write", W, 0x2000, 1,
         {Exchange::reply(echoOf2043), Exchange::reply(echoOf2043)}, VELOR_E_TIMEOUT, 2, writeData},
        {"an exception reply still answers a write at once", W, 0x2000, 1,
         {Exchange::reply(exceptionReply(kSlave, 0x10, 2)), Exchange::reply(echoOf2000)}, 0, 2, {}},
        {"a stray whose CRC ends in 0x00, then the reply", R, 0x2040, 1,
         {withEvents({RxEvent::data(lowCrc), RxEvent::data(replyOf2040)})}, 0, 1, {0x20, 0x40}},
        {"a stray whose CRC ends in 0x00 and the reply in one receive step", R, 0x2040, 1,
         {Exchange::reply(concat(lowCrc, replyOf2040))}, 0, 1, {0x20, 0x40}},
        {"a stray with a CRC match inside its data, then the reply", R, 0x2040, 1,
         {withEvents({RxEvent::data(innerMatch), RxEvent::data(replyOf2040)})}, 0, 1, {0x20, 0x40}},
        {"a stray with a CRC match inside its data and the reply in one receive step", R, 0x2040, 1,
         {Exchange::reply(concat(innerMatch, replyOf2040))}, 0, 1, {0x20, 0x40}},
    };

    Engine e;
    for (const WrongKindCase& c : cases) {
        SCOPED_TRACE(c.what);
        e.link.clearRecords();
        e.link.script(c.script);
        restTheLine(e.clock);
        auto* t = new DeviceTransaction(c.type, kSlave, c.start, c.count);
        if (c.type == W)
            t->setPayloadData(Bytes(writeData));

        e.run(t);

        EXPECT_EQ(t->errorCode(), c.result);
        EXPECT_EQ(e.link.requests().size(), c.transmits);
        EXPECT_EQ(t->payloadData(), c.stored);
        // A stray costs no attempt: a good reply behind it ends the first.
        if (c.result == 0 && c.transmits == 1) {
            EXPECT_EQ(e.clock.elapsed().count(), 0);
        }
        EXPECT_EQ(e.link.unused(), 0u);
    }
}

// Read A, then read B of a block of the same size, whose replies cannot be
// told apart on the wire.  An attempt of A that ended without its reply
// before the reply's length had arrived (a time-out, a failing receive
// function) owes that reply; A's exchange owes what its attempts owe, less
// the frames of the slave thrown away after them.  B goes out once that many
// frames have been drained, at the latest 1600 ms after A's last transmit,
// and what arrives meanwhile is never taken as B's reply.  A reply that
// arrived damaged owes nothing; noise and other slaves' frames settle
// nothing.  Exchanges that owe nothing keep their timing.
struct LateReplyCase {
    const char* what;
    std::vector<Exchange> exchangesA;
    unsigned restMs;  // the line rests this long between A and B
    std::vector<Exchange> exchangesB;
    unsigned resultA;
    std::vector<unsigned> transmitsMs;  // every request, from A's first transmit
    size_t delivered;                   // bytes read off the line, late ones included
};

// Runs A, the rest `c.restMs`, then B on `e`, and checks what each stored,
// when every request went out and what was read off the line.
void playLateReplyCase(Engine& e, const LateReplyCase& c, const Bytes& dataA, const Bytes& dataB)
{
    e.link.clearRecords();
    std::vector<Exchange> script = c.exchangesA;
    script.insert(script.end(), c.exchangesB.begin(), c.exchangesB.end());
    e.link.script(script);
    restTheLine(e.clock);

    DeviceTransaction* a = e.run(readOf(kSlave, 0x3000, 2));
    e.clock.advance(LinkClock::Milliseconds(c.restMs));
    DeviceTransaction* b = e.run(readOf(kSlave, 0x3010, 2));

    EXPECT_EQ(a->errorCode(), c.resultA);
    EXPECT_EQ(a->payloadData(), c.resultA == 0 ? dataA : Bytes());
    EXPECT_EQ(b->errorCode(), 0u);
    EXPECT_EQ(b->payloadData(), dataB) << "B took another request's reply";
    const std::vector<LinkClock::TimePoint> times = e.link.requestTimes();
    std::vector<unsigned> offsets;
    for (const LinkClock::TimePoint& t : times)
        offsets.push_back(static_cast<unsigned>(
            boost::chrono::duration_cast<LinkClock::Milliseconds>(t - times.front()).count()));
    EXPECT_EQ(offsets, c.transmitsMs);
    // What came late was read off the line and dropped.
    EXPECT_EQ(e.link.delivered(), c.delivered);
    EXPECT_FALSE(e.link.readWithoutWaiting());
    EXPECT_EQ(e.link.unused(), 0u);
}

TEST(LinkWorker, AfterAnUnansweredAttemptTheNextRequestWaitsForTheRepliesStillOwed)
{
    const unsigned hostRxCode = 0x80004321u;
    const Bytes replyA = readReply(kSlave, {0x1111, 0x2222});
    const Bytes replyB = readReply(kSlave, {0x3333, 0x4444});
    const Bytes dataA = {0x11, 0x11, 0x22, 0x22};
    const Bytes dataB = {0x33, 0x33, 0x44, 0x44};
    const Bytes exception = exceptionReply(kSlave, 0x04, 2);
    Bytes badCrcA = replyA;
    badCrcA.back() ^= 0x01;
    const Bytes headA(replyA.begin(), replyA.begin() + 4);
    const Bytes tailA(replyA.begin() + 4, replyA.end());
    // A damaged reply of the slave and two bytes of noise, then a frame of
    // another slave: none of them is a reply of A.
    const Bytes noise = concat(badCrcA, {0x55, 0xAA});
    const Bytes otherSlave = readReply(9, {0x9999, 0x9999});
    Bytes otherDamaged = otherSlave;
    otherDamaged[5] ^= 0x01;
    // Another slave's frame of a function code without a layout.
    const Bytes otherUnlaidOut = withCrc({0x09, 0x06, 0x00, 0x10, 0x00, 0x05});
    // Another slave's read reply whose data hold a whole exception reply of
    // slave 1.
    const Bytes hiding = withCrc({0x09, 0x04, 0x06, 0x01, 0x84, 0x02, 0xC2, 0xC1, 0x00});
    // A's reply damaged in its byte count: it reads as the front of a
    // 13-byte reply, until the silence after it.
    Bytes countRaisedA = replyA;
    countRaisedA[2] = 0x08;
    // The host's count query fails at `ms` after the request went out.
    const auto failingAt = [&](long long ms) {
        RxEvent e = RxEvent::countFails(hostRxCode);
        e.afterMs = ms;
        return e;
    };
    // `n` failing count queries at 1600 ms after the request, then A's reply.
    const auto failingThenReplyA = [&](unsigned n) {
        std::vector<RxEvent> events(n, failingAt(1600));
        events.push_back(RxEvent::arrivesAfter(1600, replyA));
        return events;
    };
    // A's first attempt sees `inWindow` while its reply is still on its way;
    // the reply answers the retry, and the retry's own comes during the rest.
    const auto whileAsReplyComes = [&](std::vector<RxEvent> inWindow) {
        inWindow.push_back(RxEvent::arrivesAfter(950, replyA));
        return std::vector<Exchange>{withEvents(inWindow), withEvents({RxEvent::arrivesAfter(850, replyA)})};
    };
    const Exchange answeredThenNoise = withEvents({RxEvent::data(replyA), RxEvent::arrivesAfter(300, noise),
                                                   RxEvent::arrivesAfter(400, otherSlave)});
    Exchange answeredThenNoiseThenLate = answeredThenNoise;
    answeredThenNoiseThenLate.rx.push_back(RxEvent::arrivesAfter(600, replyA));
    const LateReplyCase cases[] = {
        {"a clean exchange: the next request goes out at once", {Exchange::reply(replyA)}, 0,
         {Exchange::reply(replyB)}, 0, {0, 0}, 18},
        {"exception replies owe nothing: the next request follows the exchange's pauses",
         {Exchange::reply(exception), Exchange::reply(exception)}, 0, {Exchange::reply(replyB)}, VELOR_E_OUT_OF_RANGE,
         {0, 80, 160}, 19},
        {"a reply with a bad CRC owes nothing: no rest after the answered retry",
         {Exchange::reply(badCrcA), Exchange::reply(replyA)}, 0, {Exchange::reply(replyB)}, 0, {0, 880, 880}, 27},
        {"the retry answered by the first attempt's late reply: the next request goes once the retry's own is drained",
         {withEvents({RxEvent::arrivesAfter(950, replyA)}), withEvents({RxEvent::arrivesAfter(850, replyA)})}, 0,
         {withEvents({RxEvent::arrivesAfter(790, replyB)})}, 0, {0, 880, 1730}, 27},
        {"the first attempt's late reply thrown away by the flush: nothing owed, no rest",
         {withEvents({RxEvent::arrivesAfter(820, replyA)}), Exchange::reply(replyA)}, 0, {Exchange::reply(replyB)}, 0,
         {0, 880, 880}, 27},
        {"the first attempt's late reply split between the flush and the drain: nothing owed, no rest",
         {withEvents({RxEvent::arrivesAfter(820, headA), RxEvent::arrivesAfter(820, tailA)}), Exchange::reply(replyA)},
         0, {Exchange::reply(replyB)}, 0, {0, 880, 880}, 27},
        {"an owed reply that never comes: the rest runs to 1600 ms after the last transmit",
         {Exchange::silence(), Exchange::reply(replyA)}, 0, {Exchange::reply(replyB)}, 0, {0, 880, 2480}, 18},
        {"noise and another slave's frame during the rest: it goes on until the owed reply",
         {Exchange::silence(), answeredThenNoiseThenLate}, 0, {Exchange::reply(replyB)}, 0, {0, 880, 1480},
         9 + noise.size() + otherSlave.size() + 9 + 9},
        {"noise and another slave's frame during the rest: without the owed reply it runs to its end",
         {Exchange::silence(), answeredThenNoise}, 0, {Exchange::reply(replyB)}, 0, {0, 880, 2480},
         9 + noise.size() + otherSlave.size() + 9},
        {"both attempts timed out with nothing, both late replies come: the rest ends after the second",
         {withEvents({RxEvent::arrivesAfter(1800, replyA)}), withEvents({RxEvent::arrivesAfter(1000, replyA)})}, 0,
         {Exchange::reply(replyB)}, VELOR_E_TIMEOUT, {0, 880, 1880}, 27},
        {"both attempts timed out, only the second's reply comes late: the rest runs to its end",
         {Exchange::silence(), withEvents({RxEvent::arrivesAfter(900, replyA)})}, 0,
         {withEvents({RxEvent::arrivesAfter(100, replyB)})}, VELOR_E_TIMEOUT, {0, 880, 2480}, 18},
        {"a time-out that nothing answers late: the rest runs to its end", {Exchange::silence(), Exchange::silence()},
         0, {Exchange::reply(replyB)}, VELOR_E_TIMEOUT, {0, 880, 2480}, 9},
        {"a time-out long enough ago: no rest", {Exchange::silence(), Exchange::reply(replyA)}, 2000,
         {Exchange::reply(replyB)}, 0, {0, 880, 2880}, 18},
        {"a failing count query owes the reply: the retry takes it, B waits for the retry's own",
         {withEvents({RxEvent::countFails(hostRxCode), RxEvent::arrivesAfter(100, replyA)}),
          withEvents({RxEvent::arrivesAfter(100, replyA)})},
         0, {withEvents({RxEvent::arrivesAfter(50, replyB)})}, 0, {0, 80, 240}, 27},
        {"a failing read owes the reply: the retry takes it, B waits for the retry's own",
         {withEvents({RxEvent::readFails(hostRxCode), RxEvent::arrivesAfter(100, replyA)}),
          withEvents({RxEvent::arrivesAfter(100, replyA)})},
         0, {withEvents({RxEvent::arrivesAfter(50, replyB)})}, 0, {0, 80, 240}, 27},
        // Bytes that answered no attempt are read once: the first attempt's
        // late reply in the retry's gathering settles the first attempt's
        // debt, not the retry's too.
        {"a noise byte, then the first attempt's late reply, spoil the retry: B waits for the retry's own",
         {withEvents({RxEvent::arrivesAfter(940, {0x00}), RxEvent::arrivesAfter(950, replyA)}),
          withEvents({RxEvent::arrivesAfter(1000, replyA)})},
         0, {Exchange::reply(replyB)}, VELOR_E_TIMEOUT, {0, 880, 1880}, 28},
        {"a noise byte and another slave's frame in the first attempt's window owe its reply all the same",
         whileAsReplyComes({RxEvent::arrivesAfter(100, {0x00}), RxEvent::arrivesAfter(110, otherSlave)}), 0,
         {Exchange::reply(replyB)}, 0, {0, 880, 1730}, 1 + 9 + 27},
        // Only the attempt's own damaged reply stands for its reply.
        {"another slave's frame without a layout in the first attempt's window",
         whileAsReplyComes({RxEvent::arrivesAfter(100, otherUnlaidOut)}), 0, {Exchange::reply(replyB)}, 0,
         {0, 880, 1730}, 8 + 27},
        {"another slave's damaged frame in the first attempt's window",
         whileAsReplyComes({RxEvent::arrivesAfter(100, otherDamaged)}), 0, {Exchange::reply(replyB)}, 0,
         {0, 880, 1730}, 9 + 27},
        {"another slave's frame in two pieces 20 ms apart in the first attempt's window",
         whileAsReplyComes({RxEvent::arrivesAfter(100, Bytes(otherSlave.begin(), otherSlave.begin() + 4)),
                            RxEvent::arrivesAfter(120, Bytes(otherSlave.begin() + 4, otherSlave.end()))}),
         0, {Exchange::reply(replyB)}, 0, {0, 880, 1730}, 9 + 27},
        {"a slave 1 exception inside another slave's frame, in two steps during the rest, settles nothing",
         {withEvents({RxEvent::arrivesAfter(950, replyA)}),
          withEvents({RxEvent::arrivesAfter(300, Bytes(hiding.begin(), hiding.begin() + 8)),
                      RxEvent::arrivesAfter(320, Bytes(hiding.begin() + 8, hiding.end())),
                      RxEvent::arrivesAfter(900, replyA)})},
         0, {Exchange::reply(replyB)}, 0, {0, 880, 1780}, 11 + 27},
        {"a reply being handed over at the bound is drained before B goes out",
         {withEvents({RxEvent::arrivesAfter(950, replyA)}),
          withEvents({RxEvent::arrivesAfter(1590, headA), RxEvent::arrivesAfter(1610, tailA)})},
         0, {Exchange::reply(replyB)}, 0, {0, 880, 2490}, 27},
        {"failing receive steps at the bound, then the retry's own reply: drained before B goes out",
         {withEvents({RxEvent::arrivesAfter(950, replyA)}),
          withEvents({failingAt(1600), failingAt(1600), RxEvent::arrivesAfter(1600, replyA)})},
         0, {Exchange::reply(replyB)}, 0, {0, 880, 2500}, 27},
        {"twenty failing receive steps at the bound, then the retry's own reply",
         {withEvents({RxEvent::arrivesAfter(950, replyA)}), withEvents(failingThenReplyA(20))}, 0,
         {Exchange::reply(replyB)}, 0, {0, 880, 2680}, 27},
        {"a reply damaged in its byte count is decided by the silence after it: no rest",
         {withEvents({RxEvent::arrivesAfter(100, countRaisedA)}), Exchange::reply(replyA)}, 0,
         {Exchange::reply(replyB)}, 0, {0, 880, 880}, 27},
    };

    Engine e;
    for (const LateReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        playLateReplyCase(e, c, dataA, dataB);
    }
}

// Frames of other slaves stand for no owed reply, whatever the worker makes
// of them: a whole frame of the slave inside one whose CRC was hit, one whose
// front the worker drained while nothing was owed, one that overflows a
// gathering, one still being handed over when the rest reaches its bound.
// Each row runs on an engine of its own: a row that fails leaves bytes on the
// line.
TEST(LinkWorker, AnotherSlavesFrameStandsForNoOwedReplyHoweverTheWorkerReadsIt)
{
    const Bytes replyA = readReply(kSlave, {0x1111, 0x2222});
    const Bytes replyB = readReply(kSlave, {0x3333, 0x4444});
    const Bytes dataA = {0x11, 0x11, 0x22, 0x22};
    const Bytes dataB = {0x33, 0x33, 0x44, 0x44};
    // Another slave's read reply whose data hold a whole exception reply of
    // slave 1, with its own CRC hit: the exception reply inside it is whole
    // and CRC-valid all the same.
    // Another slave's frame whose data hold the slave's address and more
    // bytes than a reply behind it.
    const Bytes withAddressInside = readReply(9, {0x5A5A, 0x5A5A, 0x0104, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A});
    // Two long frames of another slave, 199 and 99 bytes, behind a noise byte
    // that keeps them in the gathering: the second crosses its 256 bytes.
    const Bytes longOther = readReply(9, std::vector<uint16_t>(97, 0x5A5A));
    std::vector<uint16_t> words(47, 0x5A5A);
    words[3] = 0x0104;
    const Bytes longOtherWithAddress = readReply(9, words);
    // Another slave's long frame whose data end in a whole read reply of
    // slave 1 of B's size: handed over from the bound on in 18 receive steps
    // 16 ms apart, 15 bytes each at first, as a USB serial adapter hands over
    // a 251-byte frame at 9600 baud; no gap comes near the silence.
    const Bytes hiddenOfSlave = readReply(kSlave, {0xDEAD, 0xBEEF});
    const Bytes longHiding = [&] {
        Bytes b = {0x09, 0x04, 246};
        b.insert(b.end(), 237, 0x5A);
        b.insert(b.end(), hiddenOfSlave.begin(), hiddenOfSlave.end());
        return withCrc(b);
    }();
    std::vector<RxEvent> longHidingAtTheBound;
    for (size_t from = 0, step = 0; from < longHiding.size(); ++step) {
        const size_t to = from < 240 ? from + 15 : from < 249 ? 249 : longHiding.size();
        longHidingAtTheBound.push_back(RxEvent::arrivesAfter(static_cast<unsigned>(1600 + 16 * step),
                                                             Bytes(longHiding.begin() + from, longHiding.begin() + to)));
        from = to;
    }
    // A's first attempt sees `inWindow` while its reply is still on its way;
    // the reply answers the retry, and the retry's own comes during the rest.
    const auto whileAsReplyComes = [&](std::vector<RxEvent> inWindow) {
        inWindow.push_back(RxEvent::arrivesAfter(950, replyA));
        return std::vector<Exchange>{withEvents(inWindow), withEvents({RxEvent::arrivesAfter(850, replyA)})};
    };
    const LateReplyCase cases[] = {
        // The flush takes the first attempt's late reply, and with it the
        // last debt; the drain before the retry then takes the front of
        // another slave's frame, and the retry's gathering its back.
        {"the back of another slave's frame whose front was drained while nothing was owed",
         {withEvents({RxEvent::arrivesAfter(850, replyA),
                      RxEvent::arrivesAfter(860, Bytes(withAddressInside.begin(), withAddressInside.begin() + 5)),
                      RxEvent::arrivesAfter(900, Bytes(withAddressInside.begin() + 5, withAddressInside.end()))}),
          withEvents({RxEvent::arrivesAfter(1000, replyA)})},
         0, {Exchange::reply(replyB)}, VELOR_E_TIMEOUT, {0, 880, 1880}, 9 + withAddressInside.size() + 9 + 9},
        {"another slave's frame across the end of the first attempt's gathering",
         whileAsReplyComes({RxEvent::arrivesAfter(100, {0x00}), RxEvent::arrivesAfter(110, longOther),
                            RxEvent::arrivesAfter(120, longOtherWithAddress)}),
         0, {Exchange::reply(replyB)}, 0, {0, 880, 1730}, 1 + longOther.size() + longOtherWithAddress.size() + 27},
        {"another slave's long frame handed over in 18 steps from the bound on",
         {withEvents({RxEvent::arrivesAfter(950, replyA)}), withEvents(longHidingAtTheBound)}, 0,
         {Exchange::reply(replyB)}, 0, {0, 880, 2760}, 9 + longHiding.size() + 9},
    };
    for (const LateReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        playLateReplyCase(e, c, dataA, dataB);
    }
}

// Without a receive function no reply could be read: a request sent then
// would be answered on the host's line for whichever request reads first
// once a receive function is installed.  So nothing is sent, each attempt
// fails as a receive without a receive function does (the 80 ms pause and
// the flush), nothing is owed and the line never rests.
TEST(LinkWorker, WithoutAReceiveFunctionNothingIsSentAndNothingOwed)
{
    Engine e;
    e.handler.setRxHandler(nullptr, 0);
    for (unsigned short start : {0x3000, 0x3010}) {
        DeviceTransaction* t = e.run(readOf(kSlave, start, 2));
        EXPECT_EQ(t->errorCode(), VELOR_E_NOT_INITIALIZED);
    }
    EXPECT_TRUE(e.link.requests().empty());
    EXPECT_EQ(e.clock.pauses(), (std::vector<unsigned>{80, 80, 80, 80}));

    // Installed now, the receive function reads the next request's own reply,
    // and that request goes out at once.
    e.link.install(&e.handler);
    const Bytes replyC = readReply(kSlave, {0x5555, 0x6666});
    e.link.script({Exchange::reply(replyC)});
    DeviceTransaction* c = e.run(readOf(kSlave, 0x3020, 2));
    EXPECT_EQ(c->errorCode(), 0u);
    EXPECT_EQ(c->payloadData(), (Bytes{0x55, 0x55, 0x66, 0x66}));
    EXPECT_EQ(e.link.requests(), (std::vector<Bytes>{readRequest(kSlave, 0x3020, 2)}));
    EXPECT_EQ(e.clock.elapsed().count(), 4 * 80);
}

// The host may take a link function away and put it back at any time.  A
// request that begins while one is missing skips the rest for the replies
// still owed; when the function is back before its retry, the retry goes out
// all the same, and a reply owed to the request before must not answer it.
TEST(LinkWorker, ALinkFunctionBackBeforeTheRetryStillWaitsForTheRepliesOwed)
{
    const Bytes replyA = readReply(kSlave, {0x1111, 0x2222});
    const Bytes replyB = readReply(kSlave, {0x3333, 0x4444});
    const struct {
        const char* what;
        bool receive;  // else the transmit function
    } cases[] = {
        {"the receive function taken away after A, back in the pause after B's first attempt", true},
        {"the transmit function taken away after A, back in the pause after B's first attempt", false},
    };
    Engine e;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e.link.clearRecords();
        restTheLine(e.clock);
        // A's first attempt times out and its reply answers the retry; the
        // retry's own reply comes 850 ms after the retry went out (1730 ms).
        e.link.script({withEvents({RxEvent::arrivesAfter(950, replyA)}),
                       withEvents({RxEvent::arrivesAfter(850, replyA)}), Exchange::reply(replyB)});
        DeviceTransaction* a = e.run(readOf(kSlave, 0x3000, 2));
        ASSERT_EQ(a->errorCode(), 0u);
        if (c.receive)
            e.handler.setRxHandler(nullptr, 0);
        else
            e.handler.setTxHandler(nullptr, 0);
        e.clock.afterNextPause([&] { e.link.install(&e.handler); });

        DeviceTransaction* b = e.run(readOf(kSlave, 0x3010, 2));

        EXPECT_EQ(b->errorCode(), 0u);
        EXPECT_EQ(b->payloadData(), (Bytes{0x33, 0x33, 0x44, 0x44})) << "B took A's retry's own reply";
        const std::vector<LinkClock::TimePoint> times = e.link.requestTimes();
        ASSERT_EQ(times.size(), 3u);
        EXPECT_GE(boost::chrono::duration_cast<LinkClock::Milliseconds>(times[2] - times[0]).count(), 1730)
            << "B went out while A's retry's own reply was still owed";
    }
}

// The host's transmit function in front of the scripted link: it passes the
// first request on and then, still inside the call, deletes the session as a
// session's destructor does (sessionGone, then the object).
class TransmitThatDeletesItsSession {
public:
    explicit TransmitThatDeletesItsSession(Engine& e) : m_engine(e)
    {
        e.handler.setTxHandler(&TransmitThatDeletesItsSession::transmit, contextOf(this));
    }
    bool deleted() const { return m_deleted.load(); }

private:
    template <typename T>
    static unsigned contextOf(T* p)
    {
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
    }
    static unsigned VELOR_STDCALL transmit(unsigned context, const unsigned char* data, unsigned length)
    {
        auto* self = reinterpret_cast<TransmitThatDeletesItsSession*>(static_cast<uintptr_t>(context));
        const unsigned passed = ScriptedLink::transmit(contextOf(&self->m_engine.link), data, length);
        if (!self->m_deleted.load()) {
            DeviceDouble* victim = self->m_engine.device;
            self->m_engine.handler.sessionGone(victim);
            delete victim;
            self->m_deleted.store(true);
        }
        return passed;
    }

    Engine& m_engine;
    std::atomic<bool> m_deleted{false};
};

// A request that went out whole is answered whatever became of its session:
// deleted by the host inside the transmit, it ends the exchange, but its
// reply still comes, and the next request of the slave (another session's,
// of a block of the same size) must not take it.
TEST(LinkWorker, ARequestSentAsItsSessionIsDeletedStillOwesItsReply)
{
    Engine e;
    const Bytes replyA = readReply(kSlave, {0x1111, 0x2222});
    const Bytes replyB = readReply(kSlave, {0x3333, 0x4444});
    // A's reply comes 100 ms after its request, as a controller's does.
    e.link.script({withEvents({RxEvent::arrivesAfter(100, replyA)}), Exchange::reply(replyB)});
    TransmitThatDeletesItsSession deleting(e);
    e.handler.addTransaction(readOf(kSlave, 0x3000, 2), false);
    for (int i = 0; i < 2000 && !deleting.deleted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(deleting.deleted());
    e.link.install(&e.handler);
    e.device = static_cast<DeviceDouble*>(e.handler.buildDevice(u"dev", u"1", 0));
    ASSERT_NE(e.device, nullptr);

    DeviceTransaction* b = e.run(readOf(kSlave, 0x3010, 2));

    EXPECT_EQ(b->errorCode(), 0u);
    EXPECT_EQ(b->payloadData(), (Bytes{0x33, 0x33, 0x44, 0x44})) << "B took the reply to the deleted session's request";
    EXPECT_EQ(e.link.requests(), (std::vector<Bytes>{readRequest(kSlave, 0x3000, 2), readRequest(kSlave, 0x3010, 2)}));
}

TEST(LinkWorker, PollPausesHalveToTenAndTheDeadlineIsEightHundred)
{
    Engine e;
    e.link.script({Exchange::silence(), Exchange::reply(kReply)});
    DeviceTransaction* t = e.run(readOf());
    EXPECT_EQ(t->errorCode(), 0u);

    std::vector<unsigned> expected = {80, 40, 20};
    expected.insert(expected.end(), 66, 10);  // to 800 ms
    expected.push_back(80);                   // after the failed receive
    EXPECT_EQ(e.clock.pauses(), expected);
    // A flush is one receive step: the count query after the 80 ms pause.
    EXPECT_EQ(e.link.requests().size(), 2u);
}

TEST(LinkWorker, ChildrenRunInOrderAndTheFirstFailureEndsTheRun)
{
    Engine e;
    DeviceTransaction* parent = readOf(kSlave, 0x3000, 2);
    for (unsigned short start : {0x3010, 0x3020, 0x3030})
        parent->addChild(readOf(kSlave, start, 2));
    // First child answered, the second never: two attempts.
    e.link.script({Exchange::reply(kReply), Exchange::silence(), Exchange::silence()});

    e.run(parent);

    EXPECT_EQ(parent->child(0)->errorCode(), 0u);
    EXPECT_EQ(parent->child(0)->payloadData(), kReplyData);
    EXPECT_EQ(parent->child(1)->errorCode(), VELOR_E_TIMEOUT);
    EXPECT_EQ(parent->child(2)->errorCode(), VELOR_E_FAIL);
    EXPECT_EQ(parent->errorCode(), VELOR_E_TIMEOUT);
    const std::vector<Bytes> expected = {readRequest(kSlave, 0x3010, 2), readRequest(kSlave, 0x3020, 2),
                                         readRequest(kSlave, 0x3020, 2)};
    EXPECT_EQ(e.link.requests(), expected);  // the parent's own request never goes out

    DeviceTransaction* whole = readOf(kSlave, 0x2000, 1);
    whole->addChild(readOf(kSlave, 0x2010, 1));
    e.link.script({Exchange::reply(readReply(kSlave, {7})), Exchange::reply(readReply(kSlave, {9}))});
    e.run(whole);
    EXPECT_EQ(whole->errorCode(), 0u);
    EXPECT_EQ(whole->child(0)->payloadData(), (Bytes{0, 7}));
    EXPECT_EQ(whole->payloadData(), (Bytes{0, 9}));
    EXPECT_EQ(e.link.requests().back(), readRequest(kSlave, 0x2000, 1));
}

TEST(LinkWorker, AWriteIsConfirmedAndItsBuilderAskedForEveryAttempt)
{
    Engine e;
    DeviceTransaction* w = new DeviceTransaction(DeviceTransaction::Write, kSlave, 0x2000, 1);
    auto* builder = new ScriptedPayloadBuilder({Bytes{0x00, 0xC8}, Bytes{0x00, 0xC9}});
    w->setPayloadBuilder(builder);
    e.link.script({Exchange::silence(), Exchange::reply(writeReply(kSlave, 0x2000, 1))});

    e.run(w);

    EXPECT_EQ(w->errorCode(), 0u);
    EXPECT_EQ(builder->calls(), 2u);
    const std::vector<Bytes> requests = e.link.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (Bytes{0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x02, 0x00, 0xC8, 0x86, 0x04}));
    EXPECT_EQ(requests[1], withCrc({0x01, 0x10, 0x20, 0x00, 0x00, 0x01, 0x02, 0x00, 0xC9}));
    EXPECT_TRUE(w->payloadData().empty());
}

TEST(LinkWorker, RequestsThatMustNotGoOutFailAtOnceWithoutASecondAttempt)
{
    Engine e;
    // Address 0 would be a broadcast, whatever the high byte.
    for (unsigned short slave : {0x0000, 0x0100}) {
        DeviceTransaction* t = readOf(slave);
        e.handler.addTransaction(t, false);
        // No device is registered for these slaves: the result stays queued.
        std::vector<DeviceTransaction*> done;
        for (int i = 0; i < 500 && !e.handler.isTransactionReady(slave); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e.handler.getCompletedTransactions(slave, done);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0]->errorCode(), VELOR_E_INVALID_ARGUMENT);
        delete done[0];
    }

    // A write whose builder has no payload.
    DeviceTransaction* w = new DeviceTransaction(DeviceTransaction::Write, kSlave, 0x2000, 1);
    auto* none = new ScriptedPayloadBuilder({});
    w->setPayloadBuilder(none);
    e.run(w);
    EXPECT_EQ(w->errorCode(), VELOR_E_NO_SOURCE);
    EXPECT_EQ(none->calls(), 1u);

    // A write too long for one frame.
    DeviceTransaction* big = new DeviceTransaction(DeviceTransaction::Write, kSlave, 0x2000, 124);
    big->setPayloadBuilder(new ScriptedPayloadBuilder({Bytes(248, 0)}));
    e.run(big);
    EXPECT_EQ(big->errorCode(), VELOR_E_UNEXPECTED);

    EXPECT_TRUE(e.link.requests().empty());
    EXPECT_EQ(e.link.countQueries(), 0u);
    EXPECT_EQ(e.clock.elapsed().count(), 0);
}

TEST(LinkWorker, ReceiveStepsAreBoundedWhateverTheHostReports)
{
    Engine e;
    // A bogus waiting count sizes nothing: one step asks for at most 256.
    e.link.script({withEvents({RxEvent::reportsWaiting(0x7FFFFFFF, kReply)})});
    DeviceTransaction* t = e.run(readOf());
    EXPECT_EQ(t->errorCode(), 0u);
    EXPECT_EQ(e.link.readLengths(), std::vector<unsigned>{256});

    // 300 bytes waiting: read as 256, then the rest at once; the spoilt
    // gathering stops growing but the line is drained until the deadline.
    Bytes flood(300, 0xA5);
    Bytes more(600, 0x5A);
    e.link.script({withEvents({RxEvent::data(flood), RxEvent::data(more), RxEvent::data(kReply)}),
                   Exchange::reply(kReply)});
    e.clock.reset();
    const size_t deliveredBefore = e.link.delivered();
    t = e.run(readOf());
    EXPECT_EQ(t->errorCode(), 0u);
    EXPECT_EQ(t->payloadData(), kReplyData);
    const std::vector<unsigned> lengths = e.link.readLengths();
    const std::vector<unsigned> expected = {256, 44, 256, 256, 88, 9, 9};
    EXPECT_EQ(std::vector<unsigned>(lengths.begin() + 1, lengths.end()), expected);
    EXPECT_EQ(e.link.delivered() - deliveredBefore, flood.size() + more.size() + 2 * kReply.size());
    // No pause while bytes were waiting: the first attempt spent exactly its
    // deadline polling silence after the flood.
    EXPECT_EQ(e.clock.elapsed().count(), static_cast<long long>(kSilentAttemptMs));
}

TEST(LinkWorker, IdsAndPrioritiesDecideTheLinkOrder)
{
    Engine e;
    // Hold the worker inside the processing of a first transaction while the
    // others are queued, so that all of them wait together.
    ProcessingGate gate;
    gate.install(e.device);
    e.link.setResponder([](const Bytes& request) {
        return Exchange::reply(readReply(request[0], {static_cast<uint16_t>(request[2] << 8 | request[3])}));
    });
    e.handler.addTransaction(readOf(kSlave, 0x1000, 1), false);
    gate.waitUntilHeld();

    DeviceTransaction* low = readOf(kSlave, 0x1001, 1);
    low->setPriority(5);
    DeviceTransaction* high = readOf(kSlave, 0x1002, 1);
    high->setPriority(40);
    DeviceTransaction* urgent = readOf(kSlave, 0x1003, 1);
    DeviceTransaction* plain = readOf(kSlave, 0x1004, 1);
    e.handler.addTransaction(low, false);
    e.handler.addTransaction(high, false);
    e.handler.addTransaction(urgent, true);
    e.handler.addTransaction(plain, false);
    gate.open();
    ASSERT_TRUE(e.device->waitForCollected(5));

    std::vector<uint16_t> order;
    for (const Bytes& r : e.link.requests())
        order.push_back(static_cast<uint16_t>(r[2] << 8 | r[3]));
    EXPECT_EQ(order, (std::vector<uint16_t>{0x1000, 0x1003, 0x1002, 0x1004, 0x1001}));
    EXPECT_EQ(urgent->getTransactionID(), 4u);
    EXPECT_EQ(urgent->priority(), 100000u);
}

// A builder that fails the way an allocation or a bug would.
class ThrowingBuilder : public TransactionPayloadBuilder {
public:
    explicit ThrowingBuilder(bool allocation) : m_allocation(allocation) {}
    std::optional<std::vector<unsigned char>> buildPayload() override
    {
        if (m_allocation)
            throw std::bad_alloc();
        throw std::runtime_error("builder failed");
    }

private:
    bool m_allocation;
};

TEST(LinkWorker, ExceptionsBecomeResultsAndTheWorkerGoesOn)
{
    LogCapture log;
    Engine e;
    for (bool allocation : {true, false}) {
        DeviceTransaction* w = new DeviceTransaction(DeviceTransaction::Write, kSlave, 0x2000, 1);
        w->setPayloadBuilder(new ThrowingBuilder(allocation));
        e.run(w);
        EXPECT_EQ(w->errorCode(), allocation ? VELOR_E_OUT_OF_MEMORY : VELOR_E_UNEXPECTED);
    }

    // A session whose processing throws: the worker carries on with the next
    // transaction.
    std::atomic<int> calls{0};
    e.device->setOnProcess([&](DeviceDouble&) {
        if (calls++ == 0)
            throw std::runtime_error("processing failed");
    });
    e.link.script({Exchange::reply(kReply), Exchange::reply(kReply)});
    DeviceTransaction* first = readOf();
    DeviceTransaction* second = readOf();
    e.handler.addTransaction(first, false);
    e.handler.addTransaction(second, false);
    ASSERT_TRUE(e.device->waitForCollected(4));
    EXPECT_EQ(first->errorCode(), 0u);
    EXPECT_EQ(second->errorCode(), 0u);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(log.debugOutput().size(), 1u);
}

TEST(LinkWorker, ProcessingRunsOnTheWorkerThread)
{
    Engine e;
    NorbProtocolHandler* h = &e.handler;
    std::atomic<bool> onWorker{false};
    e.device->setOnProcess([&](DeviceDouble&) { onWorker = h->isWorkerThread(); });
    e.link.script({Exchange::reply(kReply)});
    e.run(readOf());
    EXPECT_TRUE(onWorker);
    EXPECT_NE(e.device->processingThread(), std::this_thread::get_id());
    EXPECT_FALSE(e.handler.isWorkerThread());
}

TEST(LinkWorker, ARealDeadlineOnTheSteadyClock)
{
    // The only test on real time: two silent attempts take 2 x (800 + 80) ms.
    DeviceDoubleBinder binder;
    ScriptedLink link;
    NorbProtocolHandler handler(u"TORVA", &binder);
    link.install(&handler);
    auto* device = static_cast<DeviceDouble*>(handler.buildDevice(u"dev", u"1", 0));
    DeviceTransaction* t = readOf();
    const auto start = std::chrono::steady_clock::now();
    handler.addTransaction(t, false);
    ASSERT_TRUE(device->waitForCollected(1, 20000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(t->errorCode(), VELOR_E_TIMEOUT);
    EXPECT_GE(seconds, 1.7);
    EXPECT_LT(seconds, 6.0);
    EXPECT_EQ(handler.destroyDevice(device), 0u);
}

}  // namespace
