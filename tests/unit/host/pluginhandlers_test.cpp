// The handlers the plugin object hands out: real handlers for "TORVA",
// release from the handler's own worker thread, and process detach while
// handlers are still busy or stuck in the host's link functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devicedouble.h"
#include "logcapture.h"
#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "norbsessionbinder.h"
#include "pluginnorb.h"
#include "scriptedlink.h"
#include "testframes.h"
#include "velorresultcodes.h"

namespace {

typedef std::chrono::steady_clock Clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class PluginHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = replaceSessionBinder(&binder);
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    }
    void TearDown() override
    {
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        replaceSessionBinder(m_previous);
    }

    VELORProtocolHandlerInterface* query()
    {
        VELORProtocolHandlerInterface* h = nullptr;
        EXPECT_EQ(ulkplugin_QueryInterface(u"TORVA", &h), 0u);
        EXPECT_NE(h, nullptr);
        return h;
    }

    LogCapture log;
    DeviceDoubleBinder binder;

private:
    NorbSessionBinder* m_previous = nullptr;
};

TEST_F(PluginHandlers, EachRequestForTorvaYieldsAHandlerOfItsOwn)
{
    VELORProtocolHandlerInterface* first = query();
    VELORProtocolHandlerInterface* second = query();
    EXPECT_NE(first, second);
    EXPECT_EQ(std::u16string(first->getProtocolString()), u"TORVA");

    log.clear();
    EXPECT_EQ(ulkplugin_ReleaseInterface(first), 0u);
    EXPECT_EQ(ulkplugin_ReleaseInterface(first), 0u);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "5:ulkplugin_ReleaseInterface.\n", "5:PluginZUNT releasing interface.\n",
                                  "5:~NorbProtocolHandler", "5:ulkplugin_ReleaseInterface.\n",
                                  "5:PluginZUNT trying to release unknown protocol interface.\n"}));
    EXPECT_EQ(second->setTxHandler(nullptr, 0), 0u);
    EXPECT_EQ(ulkplugin_ReleaseInterface(second), 0u);
}

TEST_F(PluginHandlers, ReleaseFromTheHandlersOwnWorkerThreadDeletesNothing)
{
    VELORProtocolHandlerInterface* handler = query();
    ScriptedLink link;
    link.script({Exchange::reply(readReply(1, {0}))});
    link.install(handler);
    auto* device = static_cast<DeviceDouble*>(handler->buildDevice(u"dev", u"1", 0));
    std::atomic<unsigned> fromWorker{0xFFFFFFFFu};
    device->setOnProcess([&](DeviceDouble&) { fromWorker = ulkplugin_ReleaseInterface(handler); });
    static_cast<NorbProtocolHandler*>(handler)->addTransaction(
        new DeviceTransaction(DeviceTransaction::Read, 1, 0x3000, 1), false);
    ASSERT_TRUE(device->waitForCollected(1));

    EXPECT_EQ(fromWorker.load(), 0u);
    EXPECT_TRUE(log.hasMessage("5:PluginZUNT trying to release unknown protocol interface.\n"));
    EXPECT_FALSE(log.hasMessage("5:PluginZUNT releasing interface.\n"));
    // Still alive and still listed: a release from a host thread works.
    EXPECT_EQ(handler->destroyDevice(device), 0u);
    log.clear();
    EXPECT_EQ(ulkplugin_ReleaseInterface(handler), 0u);
    EXPECT_TRUE(log.hasMessage("5:PluginZUNT releasing interface.\n"));
}

TEST_F(PluginHandlers, DetachStopsBusyWorkersAtOnceAndKeepsTheirSessions)
{
    // Two handlers, each in the middle of an exchange with a silent
    // controller on the real clock (two attempts would take 1.76 s).
    ScriptedLink links[2];
    DeviceDouble* devices[2];
    DeviceTransaction* busy[2];
    for (int i = 0; i < 2; ++i) {
        VELORProtocolHandlerInterface* h = query();
        links[i].install(h);
        devices[i] = static_cast<DeviceDouble*>(h->buildDevice(u"dev", u"1", 0));
        busy[i] = new DeviceTransaction(DeviceTransaction::Read, 1, 0x3000, 1);
        static_cast<NorbProtocolHandler*>(h)->addTransaction(busy[i], false);
    }
    for (ScriptedLink& l : links)
        while (l.countQueries() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

    log.clear();
    const Clock::time_point start = Clock::now();
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(g_pPluginZUNT, nullptr);
    EXPECT_EQ(log.messages().front(), "5:DLL_PROCESS_DETACH.\n");

    for (int i = 0; i < 2; ++i) {
        // Handed over, with the code of a link that is gone.
        ASSERT_EQ(devices[i]->collected().size(), 1u);
        EXPECT_EQ(busy[i]->errorCode(), VELOR_E_NOT_INITIALIZED);
        EXPECT_EQ(links[i].requests().size(), 1u);
    }
    EXPECT_EQ(binder.deleted(), 0u);
    for (DeviceDouble* d : devices)
        delete d;
}

// A transmit function that does not return until it is let go.
std::atomic<bool> g_transmitEntered{false};
std::atomic<bool> g_transmitRelease{false};
unsigned VELOR_STDCALL blockingTransmit(unsigned, const unsigned char*, unsigned length)
{
    g_transmitEntered = true;
    while (!g_transmitRelease)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return length;
}
// With a transmit function alone nothing is sent: no reply could be read.
unsigned VELOR_STDCALL nothingWaiting(unsigned, unsigned char*, unsigned) { return 0; }

// What a worker left running after detach still uses; never freed, so it
// stays reachable for as long as that thread might run.
struct Abandoned {
    DeviceDoubleBinder binder;
    VELORProtocolHandlerInterface* handler = nullptr;
    DeviceDouble* device = nullptr;
};
std::vector<Abandoned*>* const g_abandonedSoFar = new std::vector<Abandoned*>;

TEST(PluginHandlersDetach, AWorkerStuckInTheHostIsLeftBehindAfterABoundedWait)
{
    g_transmitEntered = false;
    g_transmitRelease = false;
    g_abandonedSoFar->push_back(new Abandoned);
    Abandoned* const abandoned = g_abandonedSoFar->back();
    NorbSessionBinder* previous = replaceSessionBinder(&abandoned->binder);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    ASSERT_EQ(ulkplugin_QueryInterface(u"TORVA", &abandoned->handler), 0u);
    VELORProtocolHandlerInterface* h = abandoned->handler;
    h->setTxHandler(&blockingTransmit, 0);
    h->setRxHandler(&nothingWaiting, 0);
    abandoned->device = static_cast<DeviceDouble*>(h->buildDevice(u"dev", u"1", 0));
    static_cast<NorbProtocolHandler*>(h)->addTransaction(
        new DeviceTransaction(DeviceTransaction::Read, 1, 0x3000, 1), false);
    while (!g_transmitEntered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const Clock::time_point start = Clock::now();
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    const double waited = secondsSince(start);
    EXPECT_GE(waited, 2.0);
    EXPECT_LT(waited, 8.0);
    EXPECT_EQ(g_pPluginZUNT, nullptr);
    replaceSessionBinder(previous);

    // Once the host lets go, the left-behind worker hands its transaction
    // over and ends without calling the host again.
    g_transmitRelease = true;
    EXPECT_TRUE(abandoned->device->waitForCollected(1));
}

}  // namespace
