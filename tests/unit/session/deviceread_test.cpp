// Getting a value: the decision between cache, segment memory and a read of
// the controller, promotion of a pending read, the urgent reads of what a
// value depends on, and the conversion to the property's preferred type.
#include <gtest/gtest.h>

#include <vector>

#include "norbdevicetransaction.h"
#include "norbentrydispatchers.h"
#include "norbpropertytable.h"
#include "norbutil.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned X = 0x10;        // 0x1004, lifetime 3000 ms
constexpr unsigned Y = 0x11;        // 0x1005, the same read block
constexpr unsigned WRITE_ONLY = 0x12;
constexpr unsigned NO_POOL = 0x13;  // readable, but no register
constexpr unsigned D = 0x20;        // 0x1000 low nibble
constexpr unsigned E = 0x21;        // 0x1006, depends on D
constexpr unsigned F = 0x22;        // readable without pool, depends on D
constexpr unsigned L = 3000;

void rows(PropertyTable& t)
{
    const DataSegment* live = t.segment(SEG_1000, 0);
    addTestRow(t, X, RO, VVT_UINT16, L)->addAddress(live, 0x1004, 0xFFFF);
    addTestRow(t, Y, RO)->addAddress(live, 0x1005, 0xFFFF);
    addTestRow(t, WRITE_ONLY, WO);
    addTestRow(t, NO_POOL, RO);
    addTestRow(t, D, RO)->addAddress(live, 0x1000, 0x0F);
    addTestRow(t, E, RO)->addAddress(live, 0x1006, 0xFFFF).addDependsOnProperty(D);
    addTestRow(t, F, RO)->addDependsOnProperty(D);
}

class DeviceRead : public ::testing::Test {
protected:
    DeviceRead() : rig(rows) { rig.setRegisters(0x1000, {0x0003, 0, 0, 0, 222, 333, 444}); }

    PropertyEntry* entry(unsigned id) { return rig.device().propertyTable()->findEntry(id); }

    // Reads the block of X into the segment memory, stamped `secondsAgo`
    // before now, and forgets the reports that brings.
    void storeSegment(long secondsAgo)
    {
        rig.clock().set(kNow - secondsAgo);
        TakenTransactions taken;
        taken.list().push_back(rig.device().buildTransaction(entry(X), 0));
        rig.answer(taken[0]);
        rig.finish(taken);
        rig.poll();
        rig.clock().set(kNow);
    }
    void storeCache(long secondsAgo, unsigned short value)
    {
        rig.clock().set(kNow - secondsAgo);
        VelorVariant v = {};
        kzw_set_uint16(&v, value);
        rig.device().setCacheValue(X, &v);
        rig.clock().set(kNow);
    }

    static constexpr time_t kNow = 5000000;
    SessionRig rig;
};

enum State { None, Fresh, Stale };
enum Report { NoReport, SuccessReport, FailureReport };
enum Outcome {
    FromCache,     // remaining lifetime, the cached value
    StaleCache,    // 0, the stale cached value
    FromSegment,   // remaining lifetime, the segment value, now cached
    StaleSegment,  // 0, the stale segment value
    NotAvailable,
    Requested,     // VELOR_E_PENDING, one read of X queued
    ReportStatus,  // the failure report's code
};

struct DecisionRow {
    std::vector<GetSetDevicePropertyFlags> flags;
    std::vector<State> cache;
    std::vector<State> segment;
    std::vector<Report> reports;
    Outcome outcome;
};

const std::vector<State> kAnyState = {None, Fresh, Stale};
const std::vector<Report> kAnyReport = {NoReport, SuccessReport, FailureReport};
const std::vector<GetSetDevicePropertyFlags> kNeither = {0, GSDP_URGENT};

// Cache: fresh is 2 s old, stale 3 s (age 3000 is not below L).
// Segment: fresh is 1 s old, stale 4 s.  Cached value 111, segment value 222.
const DecisionRow kDecisionTable[] = {
    {{GSDP_CACHED_ONLY}, {Fresh}, kAnyState, kAnyReport, FromCache},
    {{GSDP_CACHED_ONLY}, {Stale}, kAnyState, kAnyReport, StaleCache},
    {{GSDP_CACHED_ONLY}, {None}, {Fresh}, kAnyReport, FromSegment},
    {{GSDP_CACHED_ONLY}, {None}, {Stale}, kAnyReport, StaleSegment},
    {{GSDP_CACHED_ONLY}, {None}, {None}, kAnyReport, NotAvailable},
    {{GSDP_REFRESH, GSDP_REFRESH | GSDP_CACHED_ONLY}, kAnyState, kAnyState, kAnyReport, Requested},
    {kNeither, kAnyState, kAnyState, {FailureReport}, ReportStatus},
    {kNeither, {Fresh}, kAnyState, {NoReport, SuccessReport}, FromCache},
    {kNeither, {Stale, None}, {Fresh}, {NoReport, SuccessReport}, FromSegment},
    {kNeither, {Stale, None}, {Stale, None}, {NoReport, SuccessReport}, Requested},
};

TEST_F(DeviceRead, FollowsTheDecisionTable)
{
    for (const DecisionRow& row : kDecisionTable)
        for (GetSetDevicePropertyFlags flags : row.flags)
            for (State cache : row.cache)
                for (State segment : row.segment)
                    for (Report report : row.reports) {
                        SCOPED_TRACE(::testing::Message() << "flags " << flags << " cache " << cache
                                                          << " segment " << segment << " report " << report);
                        SessionRig& r = rig;
                        r.device().clearPropertyCache(X);  // cache record and registers gone
                        r.takePending();
                        r.poll();
                        if (segment != None)
                            storeSegment(segment == Fresh ? 1 : 4);
                        if (cache != None)
                            storeCache(cache == Fresh ? 2 : 3, 111);
                        if (report != NoReport)
                            r.device().addUpdatedProperty(X, report == FailureReport ? VELOR_E_TIMEOUT : 0);

                        VelorVariant v = {};
                        unsigned result = r.get(X, v, flags);
                        const bool neither = (flags & (GSDP_CACHED_ONLY | GSDP_REFRESH)) == 0;
                        switch (row.outcome) {
                        case FromCache:
                            EXPECT_EQ(result, L - 2000);
                            EXPECT_EQ(v.type, VVT_UINT16);
                            EXPECT_EQ(kzw_low_word(&v), 111u);
                            break;
                        case StaleCache:
                            EXPECT_EQ(result, 0u);
                            EXPECT_EQ(kzw_low_word(&v), 111u);
                            break;
                        case FromSegment:
                            EXPECT_EQ(result, L - 1000);
                            EXPECT_EQ(kzw_low_word(&v), 222u);
                            EXPECT_EQ(r.device().determineAge(X, 0), 1000u) << "cached as old as its word";
                            break;
                        case StaleSegment:
                            EXPECT_EQ(result, 0u);
                            EXPECT_EQ(kzw_low_word(&v), 222u);
                            break;
                        case NotAvailable:
                            EXPECT_EQ(result, VELOR_E_NOT_AVAILABLE);
                            break;
                        case Requested:
                            EXPECT_EQ(result, VELOR_E_PENDING);
                            break;
                        case ReportStatus:
                            EXPECT_EQ(result, VELOR_E_TIMEOUT);
                            break;
                        }
                        if (row.outcome != FromSegment && cache == Stale) {
                            EXPECT_EQ(r.device().determineAge(X, 0), 3000u) << "the stale record stays";
                        }
                        if (row.outcome == StaleSegment) {
                            EXPECT_EQ(r.device().determineAge(X, 0), 0xFFFFFFFFu) << "nothing cached";
                        }

                        TakenTransactions queued = r.takePending();
                        if (row.outcome == Requested) {
                            ASSERT_EQ(queued.size(), 1u);
                            bool incidental = true;
                            EXPECT_TRUE(queued[0]->containsProperty(X, &incidental));
                            EXPECT_FALSE(incidental);
                            EXPECT_EQ(queued[0]->priority(), (flags & GSDP_URGENT) ? 100000u : 10u);
                        } else {
                            EXPECT_EQ(queued.size(), 0u);
                        }
                        // Only a plain get takes the property's report out.
                        std::vector<std::pair<unsigned, unsigned>> left = r.poll();
                        EXPECT_EQ(left.size(), (report != NoReport && !neither) ? 1u : 0u);
                    }
}

TEST_F(DeviceRead, FreshnessBoundariesOfCacheAndSegmentDiffer)
{
    // Both 3 s old with a lifetime of 3 s: the segment memory still counts
    // as fresh (3000 <= 3000), the cache record does not (3000 < 3000).
    storeSegment(3);
    VelorVariant v = {};
    EXPECT_EQ(rig.get(X, v, GSDP_CACHED_ONLY), 0u);
    EXPECT_EQ(kzw_low_word(&v), 222u);
    EXPECT_EQ(rig.device().determineAge(X, 0), 3000u) << "a fresh segment value is cached, as old as its word";

    storeCache(3, 111);
    EXPECT_EQ(rig.get(X, v, GSDP_CACHED_ONLY), 0u) << "stale cache under cached-only";
    EXPECT_EQ(kzw_low_word(&v), 111u);
    EXPECT_EQ(rig.get(X, v, 0), 0u) << "falls through to the segment memory, 3000 ms old";
    EXPECT_EQ(kzw_low_word(&v), 222u);
}

TEST_F(DeviceRead, ValueCachedFromItsWordsIsAsOldAsTheyAreSoItsLifetimeLeftOnlyGoesDown)
{
    // Lifetime 3 s, the word read 2 s before the first get.
    storeSegment(2);
    const struct {
        long since;  // seconds since the word was read
        GetSetDevicePropertyFlags flags;
        unsigned result;
    } gets[] = {
        {2, 0, 1000},
        {3, 0, 0},                        // its last second, from the segment memory
        {4, GSDP_CACHED_ONLY, 0},         // stale, from the cache
        {4, 0, VELOR_E_PENDING},          // stale everywhere: read again
    };
    for (const auto& g : gets) {
        SCOPED_TRACE(::testing::Message() << g.since << " s after the read, flags " << g.flags);
        rig.clock().set(kNow - 2 + g.since);
        VelorVariant v = {};
        EXPECT_EQ(rig.get(X, v, g.flags), g.result);
        EXPECT_EQ(rig.device().determineAge(X, 0), static_cast<unsigned>(g.since * 1000)) << "the word's age";
    }
}

TEST_F(DeviceRead, PendingReadIsPromotedInsteadOfASecondRead)
{
    VelorVariant v = {};
    EXPECT_EQ(rig.get(X, v), VELOR_E_PENDING);
    EXPECT_EQ(rig.get(X, v), VELOR_E_PENDING);
    // Y lies in the block that read covers: it joins it as a primary.
    EXPECT_EQ(rig.get(Y, v, GSDP_REFRESH | GSDP_URGENT), VELOR_E_PENDING);
    TakenTransactions queued = rig.takePending();
    ASSERT_EQ(queued.size(), 1u);
    bool incidental = true;
    EXPECT_TRUE(queued[0]->containsProperty(Y, &incidental));
    EXPECT_FALSE(incidental) << "Y was promoted to a primary property";
    EXPECT_EQ(queued[0]->priority(), 10u) << "a promoted read keeps its priority";
    EXPECT_EQ(queued[0]->address(), 0x1000);
    EXPECT_EQ(queued[0]->sizeRequested(), 16);
}

TEST_F(DeviceRead, DependenciesAreReadFirstAndUrgently)
{
    VelorVariant v = {};
    EXPECT_EQ(rig.get(E, v), VELOR_E_PENDING);
    {
        TakenTransactions queued = rig.takePending();
        ASSERT_EQ(queued.size(), 2u) << "D's read, then E's";
        // Queue order: ascending priority, so E's own read comes first here.
        EXPECT_TRUE(queued[0]->containsProperty(E, nullptr));
        EXPECT_EQ(queued[0]->priority(), 10u);
        EXPECT_TRUE(queued[1]->containsProperty(D, nullptr));
        EXPECT_EQ(queued[1]->priority(), 100000u);
    }
    // A cached dependency is not read again; the segment memory does not count.
    storeSegment(0);
    EXPECT_EQ(rig.get(E, v, GSDP_REFRESH), VELOR_E_PENDING);
    EXPECT_EQ(rig.takePending().size(), 2u) << "D only in the segment memory is read again";
    VelorVariant d = {};
    ASSERT_EQ(rig.get(D, d, GSDP_CACHED_ONLY), L - 0) << "caches D from the segment memory";
    EXPECT_EQ(rig.get(E, v, GSDP_REFRESH), VELOR_E_PENDING);
    EXPECT_EQ(rig.takePending().size(), 1u);
}

TEST_F(DeviceRead, DependencyAlreadyPendingIsNotQueuedTwice)
{
    VelorVariant v = {};
    EXPECT_EQ(rig.get(D, v), VELOR_E_PENDING);
    EXPECT_EQ(rig.get(F, v), VELOR_E_NO_SOURCE) << "F has no register to read";
    TakenTransactions queued = rig.takePending();
    ASSERT_EQ(queued.size(), 1u) << "D was pending already";

    // Without D pending, a read that cannot be built still queues D first.
    EXPECT_EQ(rig.get(F, v), VELOR_E_NO_SOURCE);
    TakenTransactions again = rig.takePending();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->priority(), 100000u);
}

TEST_F(DeviceRead, FailedReadIsToldOnceThenReadAgain)
{
    VelorVariant v = {};
    rig.device().addUpdatedProperty(X, VELOR_E_TIMEOUT);
    EXPECT_EQ(rig.get(X, v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE) << "cached-only leaves the report";
    EXPECT_EQ(rig.get(X, v), VELOR_E_TIMEOUT);
    EXPECT_EQ(rig.takePending().size(), 0u);
    EXPECT_EQ(rig.get(X, v), VELOR_E_PENDING);
    EXPECT_EQ(rig.takePending().size(), 1u);
    EXPECT_TRUE(rig.poll().empty());
}

TEST_F(DeviceRead, HostsGetWithThePluginsOwnMarkIsAnOrdinaryGet)
{
    rig.device().addUpdatedProperty(X, VELOR_E_TIMEOUT);
    VelorVariant v = {};
    EXPECT_EQ(rig.get(X, v, GSDP_OWN_READ), VELOR_E_TIMEOUT);
    EXPECT_TRUE(rig.poll().empty()) << "the report was taken";
}

TEST_F(DeviceRead, BusyReportDoesNotPretendARequestExists)
{
    // A busy controller's report carries VELOR_E_PENDING; handing it back
    // would promise a report that never comes.
    rig.device().addUpdatedProperty(X, VELOR_E_PENDING);
    VelorVariant v = {};
    EXPECT_EQ(rig.get(X, v), VELOR_E_PENDING);
    EXPECT_EQ(rig.takePending().size(), 1u) << "a read really is queued";
    EXPECT_TRUE(rig.poll().empty());
}

TEST_F(DeviceRead, ResultCodesOfWhatCannotBeRead)
{
    VelorVariant v = {};
    EXPECT_EQ(rig.get(WRITE_ONLY, v), VELOR_E_ACCESS_DENIED);
    EXPECT_EQ(rig.get(0x999, v), VELOR_E_UNKNOWN_PROPERTY);
    EXPECT_EQ(rig.get(NO_POOL, v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE);
    EXPECT_EQ(rig.get(NO_POOL, v), VELOR_E_NO_SOURCE);
    EXPECT_EQ(rig.device().getPropertyAspect(X, 25, &v, 0), VELOR_E_UNKNOWN_ASPECT);
    EXPECT_EQ(rig.device().getPropertyAspect(X, 1, nullptr, 0), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(rig.takePending().size(), 0u);

    // The cache age of a property never cached.
    EXPECT_EQ(rig.device().getPropertyAspect(X, ASP_Age, &v, 0), 0u);
    EXPECT_EQ(v.type, VVT_UINT32);
    EXPECT_EQ(kzw_low_word(&v), 0xFFFFFFFFu);
    EXPECT_EQ(rig.device().cacheAspectRequest(X, 25, &v, 0), VELOR_E_UNKNOWN_ASPECT);

    // Descriptive aspects come from the entry.
    EXPECT_EQ(rig.device().getPropertyAspect(X, ASP_Lifetime, &v, 0), 0u);
    EXPECT_EQ(kzw_low_word(&v), L);
}

TEST_F(DeviceRead, SessionWithoutHandlerAnswersNotInitialised)
{
    rig.device().detachFromProtocol();
    VelorVariant v = {};
    EXPECT_EQ(rig.get(X, v), VELOR_E_NOT_INITIALIZED);
    EXPECT_EQ(rig.get(X, v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE);
    EXPECT_EQ(rig.device().getParentProtocol(), nullptr);
    EXPECT_FALSE(rig.device().processRecievedTransactions());
}

struct ConversionCase {
    VelorVariantType target;
    VelorVariant in;
    VelorVariantType outType;
    uint32_t outLow;
};

VelorVariant floatValue(float f)
{
    VelorVariant v = {};
    kzw_set_float(&v, f);
    return v;
}
VelorVariant words(VelorVariantType t, uint32_t low, uint32_t high = 0)
{
    VelorVariant v = {};
    kzw_set_words(&v, t, low, high);
    return v;
}

// An id served by one of two entries, chosen by the state in register
// 0x100D: the choice reads the selector through the session's own get, from
// inside the get of the id.
class DeviceReadSelectedEntry : public ::testing::Test {
protected:
    static constexpr unsigned kSelector = 0x30024;
    static constexpr unsigned kSelected = 0x4003C;
    static void rows(PropertyTable& t)
    {
        const DataSegment* live = t.segment(SEG_1000, 0);
        addTestRow(t, kSelector, RO)->addAddress(live, 0x100D, 0x02);
        PropertyEntry* first = new PropertyEntry(kSelected, TableUnits::none, RO, 0, 0xFFFF);
        first->addAddress(live, 0x1008, 0xFFFF).setLifetime(3000);
        PropertyEntry* second = new PropertyEntry(kSelected, TableUnits::none, RO, 0, 0xFFFF);
        second->addAddress(live, 0x1009, 0xFFFF).setLifetime(3000).addDependsOnProperty(kSelector);
        t.addEntry(new PropertyEntryDispatchGENINFO(first, second, kSelected, t.device()));
    }
    DeviceReadSelectedEntry() : rig(rows) { rig.setRegisters(0x1000, {0, 0, 0, 0, 0, 0, 0, 0, 111, 222, 0, 0, 0, 0x02}); }
    SessionRig rig;
};

TEST_F(DeviceReadSelectedEntry, ChoiceFollowsTheSelectorReadFromInsideTheGet)
{
    VelorVariant v = {};
    // The selector is unknown: the second entry serves, and its read brings
    // its dependency (the selector) first.
    EXPECT_EQ(rig.get(kSelected, v), VELOR_E_PENDING);
    rig.serveAll();
    rig.poll();
    // Now the selector reads 1 from the segment memory: the first entry.
    EXPECT_EQ(rig.get(kSelected, v), 3000u);
    EXPECT_EQ(kzw_low_word(&v), 111u);
    EXPECT_EQ(rig.device().determineAge(kSelector, 0), 0u) << "the nested read cached the selector";
    EXPECT_EQ(rig.get(kSelected, v), 3000u) << "and from the cache, with the lifetime asked again";
    EXPECT_EQ(kzw_low_word(&v), 111u);
}

TEST(DeviceReadPreferredDataType, ConvertsByTheDefaultsType)
{
    uint32_t f27;
    float f = 2.7f;
    std::memcpy(&f27, &f, 4);
    const ConversionCase cases[] = {
        {VVT_INT16, floatValue(2.7f), VVT_INT16, 2},
        {VVT_INT16, floatValue(-2.7f), VVT_INT16, 0xFFFE},
        {VVT_INT16, floatValue(40000.0f), VVT_INT16, 0x8000},  // out of range
        {VVT_INT8, floatValue(300.0f), VVT_INT8, 300 & 0xFF},  // cut after 16 bits
        {VVT_INT8, floatValue(-40000.0f), VVT_INT8, 0x00},
        {VVT_INT32, floatValue(-5.9f), VVT_INT32, 0xFFFFFFFB},
        {VVT_UINT16, floatValue(2.7f), VVT_FLOAT32, f27},  // floats stay for unsigned targets
        {VVT_INT8, words(0x118, 5), VVT_INT8, 0},          // an int64 reads as 0
        {VVT_INT16, words(0x118, 5), VVT_INT16, 0},
        {VVT_INT32, words(0x118, 5), VVT_INT32, 0},
        {VVT_UINT8, words(0x118, 5), VVT_UINT8, 0},
        {VVT_UINT16, words(0x118, 5), VVT_UINT16, 0},
        {VVT_UINT32, words(0x118, 5), 0x118, 5},  // left as it is
        {VVT_UINT8, words(VVT_UINT32, 0x1234), VVT_UINT8, 0x34},
        {VVT_INT16, words(VVT_UINT32, 0x18000), VVT_INT16, 0x8000},
        {VVT_CLOCK32, words(VVT_UINT32, 3720), VVT_CLOCK32, 3720},
    };
    for (const ConversionCase& c : cases) {
        PropertyEntry e(1, TableUnits::none, RO, 0, 0xFFFF);
        e.setDefaultData(words(c.target, 0));
        VelorVariant v = c.in;
        EXPECT_TRUE(convertToPreferredDataType(&e, &v));
        EXPECT_EQ(v.type, c.outType) << "target 0x" << std::hex << c.target;
        EXPECT_EQ(kzw_low_word(&v), c.outLow) << "target 0x" << std::hex << c.target;
    }
}

TEST(DeviceReadPreferredDataType, EnumerationsTakeTheDefaultsDescriptionFunction)
{
    PropertyEntry e(1, TableUnits::none, RO, 0, 4);
    VelorVariant def = {};
    kzw_set_enum(&def, 5, VoltEnumDescriptionFunc);
    e.setDefaultData(def);
    VelorVariant v = words(VVT_UINT32, 3);
    convertToPreferredDataType(&e, &v);
    EXPECT_EQ(v.type, VVT_ENUM32);
    EXPECT_EQ(kzw_low_word(&v), 3u);
    EXPECT_EQ(kzw_enum_proc(&v), &VoltEnumDescriptionFunc);
}

}  // namespace
