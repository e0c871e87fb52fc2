// The protocol handler: sessions by slave address, transaction ids, routing
// of finished transactions, and the ways a session leaves (destroyDevice's
// purges and its wait for the worker), with result codes and log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "devicedouble.h"
#include "handlerprobe.h"
#include "logcapture.h"
#include "manuallinkclock.h"
#include "norbdevicetransaction.h"
#include "scriptedlink.h"
#include "testframes.h"
#include "transactiondoubles.h"
#include "velorresultcodes.h"

namespace {

typedef std::chrono::steady_clock Clock;

bool logged(const LogCapture& log, const std::string& line)
{
    return log.hasMessage(line);
}

size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// A handler with doubles for sessions, a link that answers every read of one
// register with the register's own address, and a manual clock.
class ProtocolHandler : public ::testing::Test {
protected:
    ProtocolHandler() : handler(u"TORVA", &binder, &clock)
    {
        link.setResponder([](const Bytes& request) {
            return Exchange::reply(
                readReply(request[0], {static_cast<uint16_t>(request[2] << 8 | request[3])}));
        });
        link.install(&handler);
    }

    DeviceDouble* build(const char16_t* options)
    {
        return static_cast<DeviceDouble*>(handler.buildDevice(u"dev", options, 0x55));
    }

    static DeviceTransaction* readOf(unsigned short slave, unsigned short start = 0x3000)
    {
        return new DeviceTransaction(DeviceTransaction::Read, slave, start, 1);
    }

    LogCapture log;
    // Outlives the handler, which deletes what is left in its queues.
    std::vector<std::string> deletions;
    ManualLinkClock clock;
    DeviceDoubleBinder binder;
    ScriptedLink link;
    HandlerProbe handler;
};

TEST_F(ProtocolHandler, HostSlotsAnswerAsTheHostExpects)
{
    EXPECT_EQ(std::u16string(handler.getProtocolString()), u"TORVA");
    EXPECT_EQ(handler.setTxHandler(nullptr, 7), 0u);
    EXPECT_EQ(handler.setRxHandler(nullptr, 8), 0u);
    EXPECT_EQ(handler.setTxHandler(&ScriptedLink::transmit, 1), 0u);

    // The protocol string is the handler's own copy.
    char16_t given[] = u"TORVA";
    NorbProtocolHandler other(given, &binder);
    given[0] = u'X';
    EXPECT_EQ(std::u16string(other.getProtocolString()), u"TORVA");
}

TEST_F(ProtocolHandler, TheFirstSessionStartsTheWorker)
{
    EXPECT_EQ(handler.queueProcessor(), nullptr);
    DeviceDouble* first = build(u"17");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(handler.queueProcessor(), nullptr);
    DeviceDouble* second = build(u"abc");
    EXPECT_EQ(countOf(log.messages(), "5:Creating transaction queue processor"), 1u);

    EXPECT_EQ(handler.getDeviceBySlaveAddress(17), first);
    EXPECT_EQ(handler.getDeviceBySlaveAddress(0), second);
    EXPECT_EQ(first->getCreationFlags(), 0x55u);
    EXPECT_EQ(first->getParentProtocol(), &handler);
    EXPECT_EQ(handler.destroyDevice(first), 0u);
    EXPECT_EQ(handler.destroyDevice(second), 0u);
    // The worker stays once started.
    EXPECT_NE(handler.queueProcessor(), nullptr);
}

TEST_F(ProtocolHandler, ASecondSessionForOneSlaveReplacesTheFirstInTheMap)
{
    DeviceDouble* first = build(u"5");
    DeviceDouble* second = build(u"5");
    EXPECT_TRUE(logged(log, "1:Creating device with an already used slave address"));
    EXPECT_EQ(handler.getDeviceBySlaveAddress(5), second);

    // The finished transactions of that slave go to the session that
    // replaced it, the first session's own included.
    DeviceTransaction* t = readOf(5);
    handler.addTransaction(t, false);
    ASSERT_TRUE(second->waitForCollected(1));
    EXPECT_EQ(first->processings(), 0u);

    log.clear();
    EXPECT_EQ(handler.destroyDevice(first), VELOR_E_UNKNOWN_DEVICE);
    EXPECT_TRUE(logged(log, "9:Destroying device"));
    EXPECT_EQ(binder.deleted(), 0u);
    EXPECT_EQ(handler.destroyDevice(second), 0u);
    EXPECT_EQ(binder.deleted(), 1u);
    delete first;  // the handler no longer knows it
}

TEST_F(ProtocolHandler, UnknownSessionsAreRefusedAndNothingChanges)
{
    DeviceDouble* mine = build(u"3");
    DeviceDoubleBinder otherBinder;
    NorbProtocolHandler other(u"TORVA", &otherBinder);
    VELORBaseDevice* foreign = other.buildDevice(u"x", u"3", 0);

    log.clear();
    EXPECT_EQ(handler.destroyDevice(nullptr), VELOR_E_UNKNOWN_DEVICE);
    EXPECT_EQ(handler.destroyDevice(foreign), VELOR_E_UNKNOWN_DEVICE);
    EXPECT_EQ(countOf(log.messages(), "9:Destroying device"), 2u);
    EXPECT_EQ(handler.getDeviceBySlaveAddress(3), mine);

    EXPECT_EQ(handler.destroyDevice(mine), 0u);
    EXPECT_EQ(handler.destroyDevice(mine), VELOR_E_UNKNOWN_DEVICE);  // destroyed already
    EXPECT_EQ(other.destroyDevice(foreign), 0u);
}

TEST_F(ProtocolHandler, ASessionThatCannotBeRegisteredIsDeletedAndTheMapKept)
{
    DeviceDouble* kept = build(u"9");
    binder.failNextRegistration();
    EXPECT_EQ(handler.buildDevice(u"dev", u"9", 0), nullptr);
    EXPECT_EQ(binder.created(), 2u);
    EXPECT_EQ(binder.deleted(), 1u);
    EXPECT_EQ(handler.getDeviceBySlaveAddress(9), kept);
    EXPECT_EQ(handler.destroyDevice(kept), 0u);
}

TEST_F(ProtocolHandler, IdsRunFromOneAndSkipZeroAfterTheWrap)
{
    // No session, so no worker: everything stays pending.
    std::vector<unsigned> ids;
    const unsigned presets[] = {0, 0xFFFFFFFEu};
    std::vector<DeviceTransaction*> made;
    for (int i = 0; i < 2; ++i)
        made.push_back(new TrackedTransaction(&deletions, "t" + std::to_string(i)));
    ids.push_back(handler.addTransaction(made[0], false));
    ids.push_back(handler.addTransaction(made[1], false));
    EXPECT_EQ(ids, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(made[1]->getTransactionID(), 2u);

    for (unsigned preset : presets) {
        handler.presetNextTransactionID(preset);
        ids.clear();
        for (int i = 0; i < 3; ++i) {
            DeviceTransaction* t = new TrackedTransaction(&deletions, "w");
            ids.push_back(handler.addTransaction(t, i == 1));
            EXPECT_EQ(t->getTransactionID(), ids.back());
        }
        const std::vector<unsigned> expected =
            preset == 0 ? std::vector<unsigned>{1, 2, 3} : std::vector<unsigned>{0xFFFFFFFEu, 0xFFFFFFFFu, 1};
        EXPECT_EQ(ids, expected);
    }
    EXPECT_TRUE(deletions.empty());
}

TEST_F(ProtocolHandler, WritesOfOneRegisterKeepTheHostsOrderAcrossTheIdWrap)
{
    // No session, so no worker: the test takes what the worker would.  The
    // host writes 0x2000 ('a'), then 0x2000 and 0x2001 ('b'), then 0x2001
    // urgently ('u'); the counter wraps between 'a' and 'b'.  'u' raises
    // 'b', and 'b' must not overtake 'a' on 0x2000, or the controller ends
    // on the older word.
    const auto write = [](unsigned short start, unsigned short count) {
        return new DeviceTransaction(DeviceTransaction::Write, 1, start, count);
    };
    handler.presetNextTransactionID(0xFFFFFFFFu);
    const unsigned a = handler.addTransaction(write(0x2000, 1), false);
    const unsigned b = handler.addTransaction(write(0x2000, 2), false);
    const unsigned u = handler.addTransaction(write(0x2001, 1), true);
    ASSERT_EQ((std::vector<unsigned>{a, b, u}), (std::vector<unsigned>{0xFFFFFFFFu, 1, 2}));
    std::vector<unsigned> takes;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<DeviceTransaction> t(handler.pendingQueue().takeNextTransaction());
        ASSERT_NE(t, nullptr);
        takes.push_back(t->getTransactionID());
    }
    EXPECT_EQ(takes, (std::vector<unsigned>{a, b, u}));
}

TEST_F(ProtocolHandler, LookupsAndPromotionReachThePendingQueue)
{
    DeviceTransaction* t = readOf(4);
    t->setIncidentalProperties({0x100});
    handler.addTransaction(t, false);  // no session, no worker: it waits
    unsigned property = 0x100;
    EXPECT_TRUE(handler.isPropertyInPendingQueue(4, property));
    EXPECT_FALSE(handler.isPropertyInPendingQueue(5, property));
    EXPECT_TRUE(handler.promoteTransactionProperty(4, 0x100));
    EXPECT_EQ(t->getProperties(), std::vector<unsigned>{0x100});
    EXPECT_FALSE(handler.promoteTransactionProperty(4, 0x101));
    EXPECT_FALSE(handler.isTransactionReady(4));
}

TEST_F(ProtocolHandler, ReleasingDeletesWhatIsLeftInBothQueuesButNoSession)
{
    auto* doomed = new HandlerProbe(u"TORVA", &binder, &clock);
    link.install(doomed);
    auto* device = static_cast<DeviceDouble*>(doomed->buildDevice(u"dev", u"2", 0));
    // A finished transaction of a slave without a session stays in the
    // completed queue.
    doomed->addTransaction(new TrackedTransaction(&deletions, "done", DeviceTransaction::Read, 8), false);
    for (int i = 0; i < 500 && !doomed->isTransactionReady(8); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(doomed->isTransactionReady(8));

    // Hold the worker inside the session's processing while two more are
    // queued, so that they are still pending when the handler goes.
    ProcessingGate gate;
    gate.install(device);
    doomed->addTransaction(readOf(2), false);
    gate.waitUntilHeld();
    doomed->addTransaction(new TrackedTransaction(&deletions, "pending", DeviceTransaction::Read, 2), false);
    doomed->addTransaction(new TrackedTransaction(&deletions, "pending", DeviceTransaction::Read, 3), false);

    log.clear();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open();
    });
    // The destructor lets the transaction in progress finish, stops the
    // worker and deletes what nobody can collect any more.
    delete doomed;
    releaser.join();
    EXPECT_TRUE(logged(log, "5:~NorbProtocolHandler"));
    EXPECT_TRUE(log.hasDebugOutput("~NorbProtocolHandler"));
    EXPECT_TRUE(logged(log, "9:Stopping ProtocolQueueProcessor"));
    EXPECT_EQ(binder.deleted(), 0u);  // the session outlives its handler

    // Had the worker looked once more before its stop flag, the session
    // would hold one of them: either way each is deleted exactly once.
    delete device;
    EXPECT_EQ(countOf(deletions, "delete done"), 1u);
    EXPECT_EQ(countOf(deletions, "delete pending"), 2u);
}

TEST_F(ProtocolHandler, DestroyingASessionPurgesOnlyItsOwnTransactions)
{
    DeviceDouble* low = build(u"1");
    DeviceDouble* busy = build(u"2");
    DeviceDouble* high = build(u"30");

    // Keep the worker inside the processing of slave 2 meanwhile.
    ProcessingGate gate;
    gate.install(busy);
    handler.addTransaction(readOf(2), false);
    gate.waitUntilHeld();

    for (int i = 0; i < 2; ++i)
        handler.addTransaction(new TrackedTransaction(&deletions, "slave30", DeviceTransaction::Read, 30), false);
    handler.addTransaction(readOf(1, 0x0101), false);
    handler.addTransaction(readOf(1, 0x0102), false);

    // Not held up by the worker's work for slave 2.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(handler.destroyDevice(high), 0u);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    EXPECT_EQ(countOf(deletions, "delete slave30"), 2u);
    EXPECT_EQ(handler.getDeviceBySlaveAddress(30), nullptr);
    EXPECT_EQ(handler.getDeviceBySlaveAddress(1), low);

    gate.open();
    ASSERT_TRUE(low->waitForCollected(2));
    std::vector<uint16_t> order;
    for (DeviceTransaction* t : low->collected())
        order.push_back(t->address());
    EXPECT_EQ(order, (std::vector<uint16_t>{0x0101, 0x0102}));
    EXPECT_EQ(handler.destroyDevice(low), 0u);
    EXPECT_EQ(handler.destroyDevice(busy), 0u);
}

TEST_F(ProtocolHandler, DestroyingASessionPurgesItsFinishedTransactions)
{
    DeviceDouble* device = build(u"6");
    device->setCollecting(false);
    handler.addTransaction(new TrackedTransaction(&deletions, "finished", DeviceTransaction::Read, 6), false);
    for (int i = 0; i < 500 && device->processings() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(handler.isTransactionReady(6));

    log.clear();
    EXPECT_EQ(handler.destroyDevice(device), 0u);
    const std::vector<std::string> expected = {"9:Destroying device", "9:Purging transactions"};
    EXPECT_EQ(log.messages(), expected);
    EXPECT_EQ(deletions, std::vector<std::string>{"delete finished"});
    EXPECT_FALSE(handler.isTransactionReady(6));
}

TEST_F(ProtocolHandler, DestroyWaitsForTheWorkerOnThatSessionAndPurgesItsFollowUps)
{
    DeviceDouble* device = build(u"7");
    std::atomic<bool> processingDone{false};
    NorbProtocolHandler* h = &handler;
    ProcessingGate gate;
    gate.install(device, [&](DeviceDouble&) {
        // A follow-up queued by the session while it is being destroyed.
        h->addTransaction(new TrackedTransaction(&deletions, "follow-up", DeviceTransaction::Read, 7), false);
        processingDone = true;
    });
    handler.addTransaction(readOf(7), false);
    gate.waitUntilHeld();

    std::atomic<bool> destroyed{false};
    unsigned result = 0xFFFFFFFFu;
    std::thread host([&] {
        result = handler.destroyDevice(device);
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(destroyed.load()) << "the session was deleted while the worker was in it";
    EXPECT_EQ(handler.getDeviceBySlaveAddress(7), nullptr);  // unregistered at once
    gate.open();
    host.join();
    EXPECT_TRUE(processingDone.load());
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(deletions, std::vector<std::string>{"delete follow-up"});
    EXPECT_EQ(binder.deleted(), 1u);
    const size_t before = link.requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(link.requests().size(), before);  // the follow-up never went out
}

TEST_F(ProtocolHandler, DestroyOnTheWorkerThreadIsRefused)
{
    DeviceDouble* device = build(u"8");
    std::atomic<unsigned> fromWorker{0};
    NorbProtocolHandler* h = &handler;
    device->setOnProcess([&](DeviceDouble& self) { fromWorker = h->destroyDevice(&self); });
    handler.addTransaction(readOf(8), false);
    ASSERT_TRUE(device->waitForCollected(1));
    EXPECT_EQ(fromWorker.load(), VELOR_E_UNEXPECTED);
    EXPECT_EQ(handler.getDeviceBySlaveAddress(8), device);
    EXPECT_EQ(handler.destroyDevice(device), 0u);
}

TEST_F(ProtocolHandler, InProgressLastsUntilATakeComesBackEmpty)
{
    DeviceDouble* device = build(u"1");
    const ProtocolQueueProcessor* worker = handler.queueProcessor();
    EXPECT_FALSE(worker->isTransactionInProgress());
    std::atomic<bool> seenInProgress{false};
    device->setOnProcess([&](DeviceDouble&) { seenInProgress = worker->isTransactionInProgress(); });
    handler.addTransaction(readOf(1), false);
    ASSERT_TRUE(device->waitForCollected(1));
    EXPECT_TRUE(seenInProgress.load());
    // The idle take gives up after one second.
    const Clock::time_point start = Clock::now();
    while (worker->isTransactionInProgress() &&
           std::chrono::duration<double>(Clock::now() - start).count() < 5.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(worker->isTransactionInProgress());
    EXPECT_EQ(handler.destroyDevice(device), 0u);
}

// A session maker that fails the way an allocation would.
class FailingBinder : public DeviceDoubleBinder {
public:
    VELORBaseDevice* createSession(NorbProtocolHandler*, const char16_t*, const char16_t*,
                                   DeviceSessionOpenFlags) override
    {
        throw std::bad_alloc();
    }
};

TEST_F(ProtocolHandler, NoExceptionLeavesTheHostSlots)
{
    FailingBinder failing;
    NorbProtocolHandler h(u"TORVA", &failing);
    VELORProtocolHandlerInterface* host = &h;
    EXPECT_EQ(host->buildDevice(u"dev", u"1", 0), nullptr);
    EXPECT_EQ(host->destroyDevice(nullptr), VELOR_E_UNKNOWN_DEVICE);
}

TEST_F(ProtocolHandler, AnIdleWorkerStopsWithinAboutASecond)
{
    DeviceDoubleBinder b;
    auto* h = new NorbProtocolHandler(u"TORVA", &b);
    VELORBaseDevice* device = h->buildDevice(u"dev", u"1", 0);
    EXPECT_EQ(h->destroyDevice(device), 0u);
    const Clock::time_point start = Clock::now();
    delete h;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
}

}  // namespace
