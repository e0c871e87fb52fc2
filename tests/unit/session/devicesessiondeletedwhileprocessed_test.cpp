// A session deleted by the host (through its virtual destructor) while the
// worker is processing one of its finished reads: the delete returns only
// once the worker is done with it, whether the session is still registered
// or another session has replaced it under its slave address after the
// worker looked it up; and what that processing queues meanwhile goes with
// the session.  Under AddressSanitizer a delete that does not wait shows as a
// use after free in the processing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "handlerprobe.h"
#include "hostpolling.h"
#include "norbdevice.h"
#include "norbdevicebinder.h"
#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "scriptedlink.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned PROP_GeneratorMode = 0x20033;  // GMOD, in the 0x2050 block

// Every register of slave 1 reads 40, so the version step adds the rows of
// newer controllers inside the processing; the other slaves are silent.
Exchange answerSlaveOneWithForty(const Bytes& request)
{
    if (request[0] != 1 || request[1] != 0x04)
        return Exchange::silence();
    const uint16_t count = static_cast<uint16_t>(request[4] << 8 | request[5]);
    return Exchange::reply(readReply(1, std::vector<uint16_t>(count, 40)));
}

// Slave 1 answers every read with 0 in each register (generator mode 0) and
// confirms every write; the other slaves are silent.
Exchange answerSlaveOneWithZeros(const Bytes& request)
{
    return answerAsSlave(request, 1, 0);
}

// The library's sessions, with the worker held inside the first processing
// of one of them (after the handler's lookup, before the session runs)
// until the test opens the gate; after the library's processing, that one
// may throw (the worker catches it).
class HoldingBinder : public NorbSessionBinder {
public:
    VELORBaseDevice* createSession(NorbProtocolHandler* handler, const char16_t* name, const char16_t* options,
                                   DeviceSessionOpenFlags flags) override
    {
        return m_library.createSession(handler, name, options, flags);
    }
    unsigned short slaveAddress(VELORBaseDevice* session) override { return m_library.slaveAddress(session); }
    void processRecievedTransactions(VELORBaseDevice* session) override
    {
        const bool held = holdIfFirstOf(session);
        m_library.processRecievedTransactions(session);
        if (!held)
            return;
        m_heldProcessingEnded = true;
        if (m_throws)
            throw std::runtime_error("processing failed");
    }
    void detachSession(VELORBaseDevice* session) override { m_library.detachSession(session); }

    void holdFirstProcessingOf(VELORBaseDevice* session, bool throws)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_victim = session;
        m_throws = throws;
    }
    void waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool heldProcessingEnded() const { return m_heldProcessingEnded.load(); }

private:
    bool holdIfFirstOf(VELORBaseDevice* session)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held || session != m_victim)
            return false;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        return true;
    }

    NorbSessionBinder& m_library = norbDeviceBinder();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    VELORBaseDevice* m_victim = nullptr;
    bool m_held = false;
    bool m_open = false;
    bool m_throws = false;
    std::atomic<bool> m_heldProcessingEnded{false};
};

// A session of slave 1 on a handler whose worker is held inside the
// session's first processing: of the read of the generator mode's block,
// which the session sees change.
struct HeldInItsFirstProcessing {
    explicit HeldInItsFirstProcessing(const ScriptedLink::Responder& responder) : handler(u"TORVA", &binder)
    {
        link.setResponder(responder);
        link.install(&handler);
        doomed = handler.buildDevice(u"Torva", u"1", 0);
        EXPECT_NE(doomed, nullptr);
        binder.holdFirstProcessingOf(doomed, false);
        VelorVariant v = {};
        EXPECT_EQ(doomed->getPropertyAspect(PROP_GeneratorMode, ASP_Value, &v, 0), VELOR_E_PENDING);
        binder.waitUntilHeld();
    }
    ScriptedLink link;
    HoldingBinder binder;
    HandlerProbe handler;
    VELORBaseDevice* doomed = nullptr;
};

TEST(DeviceSessionDeletedWhileProcessed, TheDeleteWaitsUntilTheWorkerIsDoneWithIt)
{
    const struct {
        const char* name;
        bool replaced;  // another session of slave 1 is built while the worker is held
        bool throws;    // the processing ends in an exception: the delete must not wait for ever
    } cases[] = {
        {"registered", false, false},
        {"replaced after the worker looked it up", true, false},
        {"replaced, the processing throws", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLink link;
        link.setResponder(answerSlaveOneWithForty);
        HoldingBinder binder;
        NorbProtocolHandler handler(u"TORVA", &binder);
        link.install(&handler);

        VELORBaseDevice* doomed = handler.buildDevice(u"Torva", u"1", 0);
        ASSERT_NE(doomed, nullptr);
        binder.holdFirstProcessingOf(doomed, c.throws);
        VelorVariant v = {};
        ASSERT_EQ(doomed->getPropertyAspect(PROP_Version, ASP_Value, &v, 0), VELOR_E_PENDING);
        binder.waitUntilHeld();
        VELORBaseDevice* successor = nullptr;
        if (c.replaced) {
            successor = handler.buildDevice(u"Torva", u"1", 0);
            ASSERT_NE(successor, nullptr);
        }

        std::atomic<bool> deleted{false};
        bool processingEndedFirst = false;
        std::thread host([&] {
            delete doomed;
            processingEndedFirst = binder.heldProcessingEnded();
            deleted = true;
        });
        // Gives a delete that does not wait its chance to return early.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(deleted.load()) << "the delete returned while the worker was held in the session";
        binder.open();
        host.join();
        EXPECT_TRUE(processingEndedFirst) << "the delete returned before the worker left the session";
        EXPECT_EQ(handler.getDeviceBySlaveAddress(1), successor);

        // The worker and the link go on serving a session of the slave.
        VELORBaseDevice* next = successor != nullptr ? successor : handler.buildDevice(u"Torva", u"1", 0);
        ASSERT_NE(next, nullptr);
        EXPECT_LT(getWhenReady(next, PROP_Version, v), 0x80000000u);
        EXPECT_EQ(kzw_low_word(&v), 40u);
        EXPECT_EQ(handler.destroyDevice(next), 0u);
    }
}

TEST(DeviceSessionDeletedWhileProcessed, WhatItsProcessingQueuesMeanwhileGoesWithIt)
{
    // The delete of a replaced session waits while the worker processes the
    // session's first read of the generator mode.  That processing sees the
    // mode change and queues the copy of the mode's settings, whose writes
    // are made from the session's register memory when they are sent: when
    // the delete returns, none of them may be left.  The worker is kept off
    // the line from the first request after that processing until the test
    // has looked, so that the queue holds still; a write left there would be
    // made from the freed session.
    std::atomic<bool> looked{false};
    ScriptedLink link;
    link.setResponder([&](const Bytes& request) {
        if (request[0] != 1)
            return Exchange::silence();
        for (int i = 0; i < 10000 && link.requests().size() > 1 && !looked.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return answerSlaveOneWithZeros(request);
    });
    HoldingBinder binder;
    HandlerProbe handler(u"TORVA", &binder);
    link.install(&handler);

    VELORBaseDevice* doomed = handler.buildDevice(u"Torva", u"1", 0);
    ASSERT_NE(doomed, nullptr);
    const uintptr_t doomedAddress = reinterpret_cast<uintptr_t>(doomed);
    binder.holdFirstProcessingOf(doomed, false);
    VelorVariant v = {};
    ASSERT_EQ(doomed->getPropertyAspect(PROP_GeneratorMode, ASP_Value, &v, 0), VELOR_E_PENDING);
    binder.waitUntilHeld();
    VELORBaseDevice* successor = handler.buildDevice(u"Torva", u"1", 0);
    ASSERT_NE(successor, nullptr);

    std::thread host([&] { delete doomed; });
    for (int i = 0; i < 10000 && handler.deletesWaitingForProcessing() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(handler.deletesWaitingForProcessing(), 1u) << "the delete never waited for the processing";
    binder.open();
    host.join();

    // Compared by address only: the session is gone.
    std::vector<DeviceTransaction*> left;
    handler.pendingQueue().takeIf(
        [&](const DeviceTransaction* t) { return reinterpret_cast<uintptr_t>(t->payloadSession()) == doomedAddress; },
        left, {});
    EXPECT_EQ(left.size(), 0u) << "writes made from the deleted session are still queued";
    for (DeviceTransaction* t : left)
        delete t;
    looked = true;

    // The worker and the link go on serving the session that replaced it.
    EXPECT_LT(getWhenReady(successor, PROP_Version, v), 0x80000000u);
    EXPECT_EQ(handler.destroyDevice(successor), 0u);
}

TEST(DeviceSessionDeletedWhileProcessed, WhatItsProcessingQueuesMeanwhileIsNotSentForIt)
{
    // The host deletes a registered session while the worker processes the
    // session's first read of the generator mode; that processing queues
    // the copy of the mode's settings (reads of 0x3000, the copies, reads of
    // 0x2000).  The delete takes the session's pending work out and waits
    // only for the transaction the worker is on: what the processing queued
    // for a session the host is deleting must not go out on the line, and
    // the delete must not wait for those exchanges too.
    HeldInItsFirstProcessing s(answerSlaveOneWithZeros);
    ASSERT_NE(s.doomed, nullptr);
    ScriptedLink& link = s.link;
    HandlerProbe& handler = s.handler;

    std::thread host([&] { delete s.doomed; });
    // Unregistered first; the delete then waits for the worker on slave 1.
    for (int i = 0; i < 10000 && handler.getDeviceBySlaveAddress(1) != nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(handler.getDeviceBySlaveAddress(1), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<Bytes> before = link.requests();
    s.binder.open();
    host.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const std::vector<Bytes> after = link.requests();
    std::vector<Bytes> sentMeanwhile(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
    for (const Bytes& r : sentMeanwhile)
        ADD_FAILURE() << "a request of the session being deleted went out: function " << int(r[1]) << ", register 0x"
                      << std::hex << (r[2] << 8 | r[3]);
}

}  // namespace
