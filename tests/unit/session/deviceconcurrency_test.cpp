// Several host threads getting, polling and clearing on several sessions
// while the workers process their reads, and while a worker grows a
// session's table (the simulated controller reports version 40, so the
// version step adds its rows on the worker).  Run under AddressSanitizer and under valgrind's drd
// (the CTest test device_concurrency_drd); neither may report anything.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "hostpolling.h"
#include "norbdevice.h"
#include "norbprotocolhandler.h"
#include "simulatedtorva.h"
#include "velorresultcodes.h"

namespace {

const unsigned kProperties[] = {
    0x100,   0x101,   0x20029, 0x20001, 0x3000A, 0x40004, 0x30021, 0x30023, 0x1000A, 0x40015,
    0x50006, 0x2002A, 0x20016, 0x20011, 0x4003C, 0x60001, 0x60003, 0x60006, 0x2006C, 0x40100,
};
const GetSetDevicePropertyFlags kFlags[] = {0, GSDP_CACHED_ONLY, GSDP_REFRESH, GSDP_URGENT, 0x11};

// Works for at least `operations` steps and at least `duration`, so that
// the workers get through a good number of exchanges meanwhile.
void hostThread(std::vector<VELORBaseDevice*> sessions, unsigned seed, unsigned operations,
                std::chrono::milliseconds duration, std::atomic<unsigned>& values)
{
    std::mt19937 random(seed);
    std::vector<unsigned> list(4000), ids(16), codes(16);
    const auto end = std::chrono::steady_clock::now() + duration;
    for (unsigned i = 0; i < operations || std::chrono::steady_clock::now() < end; ++i) {
        VELORBaseDevice* d = sessions[random() % sessions.size()];
        VelorVariant v = {};
        unsigned property = kProperties[random() % (sizeof kProperties / sizeof kProperties[0])];
        unsigned r = d->getPropertyAspect(property, 1, &v, kFlags[random() % 5]);
        if (VELOR_SUCCEEDED(r))
            ++values;
        d->getPropertyAspect(property, ASP_Age, &v, 0);
        d->getPropertyAspect(property, ASP_RangeMax, &v, 0);
        if (i % 5 == 0)
            d->pollUpdatedProperties(ids.data(), codes.data(), 16);
        if (i % 17 == 0)
            d->clearPropertyCache(i % 34 == 0 ? 0 : property);
        if (i % 23 == 0) {
            unsigned n = 0;
            d->getNumProperties(&n);
            d->getPropertyList(list.data(), static_cast<unsigned>(list.size()));
        }
        if (i % 7 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The number of properties once the session knows its controller's version.
// The version's read may still wait in the queue when the host threads stop
// (on a slow or loaded machine the worker falls behind them), and the step
// itself runs on the worker after the version is stored: so the version is
// asked for like any value, and the table is given time to reach `expected`.
unsigned propertyCountAfterTheVersionStep(VELORBaseDevice* d, unsigned expected)
{
    VelorVariant version = {};
    EXPECT_LT(getWhenReady(d, PROP_Version, version), 0x80000000u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    unsigned n = 0;
    for (;;) {
        d->getNumProperties(&n);
        if (n == expected || std::chrono::steady_clock::now() >= deadline)
            return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(DeviceConcurrency, HostThreadsAndWorkersShareSessions)
{
    // Two lines with a controller each, and a third on which nobody answers
    // to the session's address, so that its reads time out.
    SimulatedTorva slaveA(1), slaveB(1), slaveC(1);
    std::unique_ptr<NorbProtocolHandler> a(new NorbProtocolHandler(u"TORVA"));
    std::unique_ptr<NorbProtocolHandler> b(new NorbProtocolHandler(u"TORVA"));
    std::unique_ptr<NorbProtocolHandler> c(new NorbProtocolHandler(u"TORVA"));
    slaveA.install(a.get());
    slaveB.install(b.get());
    slaveC.install(c.get());
    std::vector<VELORBaseDevice*> sessions = {
        a->buildDevice(u"A1", u"1", 0),
        c->buildDevice(u"C2", u"2", 0),
        b->buildDevice(u"B1", u"1", 0),
    };
    // A second session on B's address takes it over; the first stays alive
    // (the host may still use it, but its results go to the second).
    sessions.push_back(b->buildDevice(u"B1'", u"1", 0));
    for (VELORBaseDevice* d : sessions)
        ASSERT_NE(d, nullptr);

    std::atomic<unsigned> values(0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back(hostThread, sessions, 1000 + t, 150u, std::chrono::milliseconds(2500),
                             std::ref(values));
    for (std::thread& t : threads)
        t.join();

    // The sessions still work, and the worker's version step has grown the
    // tables of the sessions that were answered.
    for (VELORBaseDevice* d : {sessions[0], sessions[3]}) {
        VelorVariant v = {};
        EXPECT_LT(getWhenReady(d, 0x20001, v), 0x80000000u);
        EXPECT_EQ(propertyCountAfterTheVersionStep(d, 3282u), 3282u);
    }
    EXPECT_GT(values.load(), 0u);

    // Torn down with reads still pending; the sessions that outlive their
    // handlers are told, and the host deletes them itself.
    EXPECT_EQ(a->destroyDevice(sessions[0]), 0u);
    EXPECT_EQ(b->destroyDevice(sessions[3]), 0u);
    EXPECT_EQ(b->destroyDevice(sessions[2]), VELOR_E_UNKNOWN_DEVICE) << "replaced";
    a.reset();
    b.reset();
    c.reset();
    for (VELORBaseDevice* d : {sessions[1], sessions[2]}) {
        VelorVariant v = {};
        EXPECT_EQ(d->getPropertyAspect(0x20001, 1, &v, GSDP_REFRESH), VELOR_E_NOT_INITIALIZED);
        EXPECT_EQ(d->getParentProtocol(), nullptr);
        delete d;
    }
}

}  // namespace
