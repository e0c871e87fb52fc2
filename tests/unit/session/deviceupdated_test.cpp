// The list of updated properties: one report per property, overwritten in
// place, taken out in order of first arrival.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

typedef std::vector<std::pair<unsigned, unsigned>> Reports;

void noRows(PropertyTable&) {}

TEST(DeviceUpdated, OverwriteKeepsThePlaceOfFirstArrival)
{
    SessionRig rig(noRows);
    NorbDevice& d = rig.device();
    d.addUpdatedProperty(0xA, 0);
    d.addUpdatedProperty(0xB, VELOR_E_TIMEOUT);
    d.addUpdatedProperty(0xA, VELOR_E_INVALIDATED);
    EXPECT_EQ(rig.poll(10), (Reports{{0xA, VELOR_E_INVALIDATED}, {0xB, VELOR_E_TIMEOUT}}));
    EXPECT_TRUE(rig.poll(10).empty());
}

TEST(DeviceUpdated, PollTakesAtMostItsCapacityFromTheFront)
{
    SessionRig rig(noRows);
    NorbDevice& d = rig.device();
    for (unsigned id : {1u, 2u, 3u})
        d.addUpdatedProperty(id, 0);

    unsigned ids[4] = {99, 99, 99, 99}, codes[4] = {99, 99, 99, 99};
    EXPECT_EQ(d.pollUpdatedProperties(ids, codes, 0), 0u);
    EXPECT_EQ(ids[0], 99u) << "capacity 0 writes nothing";
    EXPECT_EQ(d.pollUpdatedProperties(nullptr, codes, 2), 0u) << "no array: nothing taken";
    EXPECT_EQ(d.pollUpdatedProperties(ids, nullptr, 2), 0u);

    EXPECT_EQ(d.pollUpdatedProperties(ids, codes, 2), 2u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 2u);
    EXPECT_EQ(ids[2], 99u) << "nothing past the capacity";
    EXPECT_EQ(rig.poll(10), (Reports{{3, 0}}));
}

TEST(DeviceUpdated, RemoveTakesOneReport)
{
    SessionRig rig(noRows);
    NorbDevice& d = rig.device();
    unsigned status = 77;
    EXPECT_FALSE(d.removeUpdatedProperty(5, status));
    EXPECT_EQ(status, 77u);
    d.addUpdatedProperty(5, VELOR_E_CRC);
    d.addUpdatedProperty(6, 0);
    EXPECT_TRUE(d.removeUpdatedProperty(5, status));
    EXPECT_EQ(status, VELOR_E_CRC);
    EXPECT_EQ(rig.poll(10), (Reports{{6, 0}}));
}

// A host's steps on the list, with what each must give.
struct Step {
    enum Kind { Add, Remove, Poll } kind;
    unsigned id;      // Add, Remove
    unsigned status;  // Add: the status; Remove: the status expected, or kNone
    unsigned max;     // Poll: its capacity
    Reports polled;   // Poll: what it takes
};
const unsigned kNone = 0xDEAD;  // Remove finds no report

Step add(unsigned id, unsigned status) { return Step{Step::Add, id, status, 0, {}}; }
Step removed(unsigned id, unsigned status) { return Step{Step::Remove, id, status, 0, {}}; }
Step poll(unsigned max, Reports polled) { return Step{Step::Poll, 0, 0, max, polled}; }

struct OrderCase {
    const char* name;
    std::vector<Step> steps;
};

TEST(DeviceUpdated, ReportTakenOutComesBackAtTheEnd)
{
    const unsigned T = VELOR_E_TIMEOUT, I = VELOR_E_INVALIDATED;
    const OrderCase cases[] = {
        {"polled, then reported again: behind the reports still listed",
         {add(1, 0), add(2, 0), add(3, 0), poll(1, {{1, 0}}), add(1, T), add(2, I),
          poll(10, {{2, I}, {3, 0}, {1, T}})}},
        {"all polled, then reported in another order",
         {add(1, 0), add(2, 0), poll(10, {{1, 0}, {2, 0}}), add(2, T), add(1, 0), poll(10, {{2, T}, {1, 0}})}},
        {"taken by a get, then reported again: at the end",
         {add(1, 0), add(2, 0), removed(1, 0), add(3, 0), add(1, T), poll(10, {{2, 0}, {3, 0}, {1, T}})}},
        {"a taken report is not taken again",
         {add(1, T), poll(10, {{1, T}}), removed(1, kNone), add(2, 0), removed(2, 0), removed(2, kNone),
          poll(10, {})}},
        {"taken from the middle: the others keep their order",
         {add(1, 0), add(2, 0), add(3, 0), removed(2, 0), add(1, I), poll(10, {{1, I}, {3, 0}})}},
        {"partly polled, the rest overwritten in place",
         {add(1, 0), add(2, 0), add(3, 0), poll(2, {{1, 0}, {2, 0}}), add(3, T), add(1, 0),
          poll(10, {{3, T}, {1, 0}})}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig(noRows);
        NorbDevice& d = rig.device();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            if (step.kind == Step::Add) {
                d.addUpdatedProperty(step.id, step.status);
            } else if (step.kind == Step::Remove) {
                unsigned status = kNone;
                EXPECT_EQ(d.removeUpdatedProperty(step.id, status), step.status != kNone);
                EXPECT_EQ(status, step.status);
            } else {
                EXPECT_EQ(rig.poll(step.max), step.polled);
            }
        }
    }
}

TEST(DeviceUpdated, ManyPropertiesReportedRoundAfterRound)
{
    // More properties than a session keeps records for between reports.
    SessionRig rig(noRows);
    NorbDevice& d = rig.device();
    const unsigned n = 3000;
    for (int round = 0; round < 3; ++round) {
        for (unsigned k = 0; k < n; ++k)
            d.addUpdatedProperty(round % 2 ? n - k : k + 1, static_cast<unsigned>(round));
        unsigned status = 99;
        EXPECT_TRUE(d.removeUpdatedProperty(7, status));
        EXPECT_EQ(status, static_cast<unsigned>(round));
        Reports all;
        for (Reports some = rig.poll(512); !some.empty(); some = rig.poll(512))
            all.insert(all.end(), some.begin(), some.end());
        ASSERT_EQ(all.size(), n - 1);
        unsigned expected = round % 2 ? n : 1;
        for (const auto& report : all) {
            if (expected == 7)
                expected = round % 2 ? expected - 1 : expected + 1;
            ASSERT_EQ(report, std::make_pair(expected, static_cast<unsigned>(round)));
            expected = round % 2 ? expected - 1 : expected + 1;
        }
    }
}

// ---- the reports of a write and of its read-back ----

constexpr unsigned SETTING = 0x61;  // 0x2043 and 0x3011, whole registers

void settingRows(PropertyTable& t)
{
    addTestRow(t, SETTING, RW)
        ->addAddress(t.segment(SEG_2000, 0), 0x2043, 0xFFFF)
        .addAddress(t.segment(SEG_3000, 0), 0x3011, 0xFFFF);
}

TEST(DeviceUpdated, FailureOfAWriteStaysUntilTheHostHasTakenIt)
{
    const unsigned T = VELOR_E_TIMEOUT, R = VELOR_E_OUT_OF_RANGE;
    enum Taker { Poll, Get };
    struct Case {
        const char* name;
        bool writeFails;     // else the read before it fails
        unsigned failure;
        Taker taker;
        unsigned seen;       // what the host gets for SETTING
    };
    const Case cases[] = {
        {"writes refused, read-back good: the poll sees the refusal", true, R, Poll, R},
        {"writes timed out, read-back good: a plain get sees the time-out", true, T, Get, T},
        {"a failed read, then a good one: the latest report wins", false, T, Poll, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig(settingRows);
        rig.setRegisters(0x2043, {0x0005});
        VelorVariant v = c.writeFails ? varU16(7) : VelorVariant{};
        if (c.writeFails)
            ASSERT_EQ(rig.device().setPropertyAspect(SETTING, 1, &v, 0), VELOR_S_OK);
        else
            ASSERT_EQ(rig.get(SETTING, v, GSDP_REFRESH), VELOR_E_PENDING);
        bool failedOne = false;
        rig.serveInTurn([&](const DeviceTransaction& t) {
            // The writes fail, or the first read; everything else is answered.
            if (c.writeFails ? !t.isRead() : !failedOne) {
                failedOne = true;
                return c.failure;
            }
            return 0u;
        });
        if (!c.writeFails) {
            ASSERT_EQ(rig.get(SETTING, v, GSDP_REFRESH), VELOR_E_PENDING);
            rig.serveAll();
        }
        if (c.taker == Poll) {
            EXPECT_EQ(rig.poll(), (Reports{{SETTING, c.seen}}));
        } else {
            EXPECT_EQ(rig.get(SETTING, v), c.seen);
            EXPECT_TRUE(rig.poll().empty()) << "taken once";
        }
        // Once taken, the next report is the property's report again.
        ASSERT_EQ(rig.get(SETTING, v, GSDP_REFRESH), VELOR_E_PENDING);
        rig.serveAll();
        EXPECT_EQ(rig.poll(), (Reports{{SETTING, 0}}));
    }
}

// On the controller's map: a setting in two whole registers (0x2043 and
// 0x3011), which holds 5.  The host sets it to 7; the controller answers both
// writes "slave device busy" (exception 6, VELOR_E_PENDING) and the read-back
// with 5.
constexpr unsigned DAYS = 0x20014;

void setDaysRefusedAsBusy(SessionRig& rig)
{
    rig.setRegisters(0x2043, {0x0005});
    rig.setRegisters(0x3011, {0x0005});
    VelorVariant v = varU16(7);
    ASSERT_EQ(rig.device().setPropertyAspect(DAYS, 1, &v, 0), VELOR_S_OK);
    rig.serveInTurn([](const DeviceTransaction& t) { return t.isRead() ? 0u : VELOR_E_PENDING; });
}

TEST(DeviceUpdated, WriteRefusedByABusyControllerIsSeenByTheGetThatTakesIt)
{
    SessionRig rig{NorbDevice::TableRows()};
    setDaysRefusedAsBusy(rig);

    // Before it polls, the host gets the setting: that get takes the write's
    // report, so it must tell the failure, or leave it for the poll.
    VelorVariant v = VelorVariant{};
    const unsigned got = rig.get(DAYS, v);
    const Reports after = rig.poll(4096);
    const bool polled = std::find(after.begin(), after.end(), std::make_pair(DAYS, VELOR_E_PENDING)) != after.end();
    EXPECT_TRUE(VELOR_FAILED(got) || polled)
        << "the get answered 0x" << std::hex << got << " with the value " << std::dec << kzw_low_word(&v)
        << ", and no poll shows that the 7 was never written";
}

TEST(DeviceUpdated, AGetAnsweringPendingForARefusedWriteIsFollowedByAReport)
{
    // VELOR_E_PENDING tells the host that the value has been requested and
    // that its outcome comes through the list of updated properties.  The
    // busy controller refuses both writes of a set (exception 6) and answers
    // the read-back; the host's plain get then answers VELOR_E_PENDING.  A
    // host that believes it waits for the report: once the worker has run
    // everything queued, one must be listed.
    SessionRig rig{NorbDevice::TableRows()};
    setDaysRefusedAsBusy(rig);
    VelorVariant v = VelorVariant{};
    const unsigned got = rig.get(DAYS, v);
    if (got != VELOR_E_PENDING)
        return;  // the get did not promise a report
    rig.serveInTurn([](const DeviceTransaction&) { return 0u; });
    const Reports after = rig.poll(4096);
    const bool reported = std::any_of(after.begin(), after.end(),
                                      [](const std::pair<unsigned, unsigned>& r) { return r.first == DAYS; });
    EXPECT_TRUE(reported) << "the get answered VELOR_E_PENDING, yet no report of the setting ever comes";
}

}  // namespace
