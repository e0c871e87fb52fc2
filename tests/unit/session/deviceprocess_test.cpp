// Processing finished transactions: storing the words, finding what changed,
// copying into equivalent segments, invalidating dependents and reporting.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "norbutil.h"
#include "propertyaddress.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "velorresultcodes.h"

namespace {

typedef std::vector<unsigned> Ids;
typedef std::vector<std::pair<unsigned, unsigned>> Reports;

constexpr unsigned LIVE = 0x40;      // 0x1001, mirrored in 0x202F
constexpr unsigned SETTING = 0x41;   // 0x2045, second copy 0x3013
constexpr unsigned BIT0 = 0x42;      // 0x100D bit 0
constexpr unsigned BIT1 = 0x43;      // 0x100D bit 1
constexpr unsigned DEPENDENT = 0x44; // 0x1003, depends on LIVE
constexpr unsigned TWICE = 0x45;     // 0x1006 and 0x1007
constexpr unsigned ONLY3000 = 0x46;  // 0x3014 only
constexpr unsigned DEEPER = 0x47;    // no pool, depends on DEPENDENT
constexpr unsigned SPLIT = 0x48;     // 0x2060 and 0x2075 (two ranges)
constexpr unsigned TWICE_CHILD = 0x4C; // no pool, depends on TWICE
constexpr unsigned STRADDLE = 0x49;  // 0x206F and 0x2070 (two blocks), mirrored in 0x1018 and 0x1019
constexpr unsigned LOW_HALF = 0x4A;  // 0x1018, where STRADDLE's 0x206F is copied to
constexpr unsigned HIGH_HALF = 0x4B; // 0x1019, where STRADDLE's 0x2070 is copied to

void rows(PropertyTable& t)
{
    const DataSegment* live = t.segment(SEG_1000, 0);
    const DataSegment* first = t.segment(SEG_2000, 0);
    const DataSegment* second = t.segment(SEG_3000, 0);
    addTestRow(t, LIVE, RO)->addAddress(live, 0x1001, 0xFFFF).addAddress(first, 0x202F, 0xFFFF);
    addTestRow(t, SETTING, RW)->addAddress(first, 0x2045, 0xFFFF).addAddress(second, 0x3013, 0xFFFF);
    addTestRow(t, BIT0, RO)->addAddress(live, 0x100D, 0x01);
    addTestRow(t, BIT1, RO)->addAddress(live, 0x100D, 0x02);
    addTestRow(t, DEPENDENT, RO)->addAddress(live, 0x1003, 0xFFFF).addDependsOnProperty(LIVE);
    addTestRow(t, TWICE, RO, VVT_UINT32)->addAddress(live, 0x1006, 0xFFFF, 0x1007, 0xFFFF);
    addTestRow(t, ONLY3000, RO)->addAddress(second, 0x3014, 0xFFFF);
    addTestRow(t, DEEPER, RO)->addDependsOnProperty(DEPENDENT);
    addTestRow(t, SPLIT, RO, VVT_UINT32)->addAddress(first, 0x2060, 0xFFFF, 0x2075, 0xFFFF);
    addTestRow(t, TWICE_CHILD, RO)->addDependsOnProperty(TWICE);
    addTestRow(t, STRADDLE, RO, VVT_UINT32)
        ->addAddress(first, 0x206F, 0xFFFF, 0x2070, 0xFFFF)
        .addAddress(live, 0x1018, 0xFFFF, 0x1019, 0xFFFF);
    addTestRow(t, LOW_HALF, RO)->addAddress(live, 0x1018, 0xFFFF);
    addTestRow(t, HIGH_HALF, RO)->addAddress(live, 0x1019, 0xFFFF);
}

// A session that records its reactions and checks that they run with the
// guard free: another thread must be able to use the session meanwhile, and
// what it does there (`alongside`, a host's get for instance) must not hide
// a change of the same transaction, whose comparisons are all made by then.
class RecordingDevice : public NorbDevice {
public:
    using NorbDevice::NorbDevice;
    void propertyChanging(unsigned int property, VelorVariant* /*newValue*/, const VelorVariant* /*oldValue*/) override
    {
        changes.push_back(property);
        std::thread other([this] {
            unsigned n = 0;
            getNumProperties(&n);
            if (alongside)
                alongside(*this);
        });
        other.join();
    }
    Ids changes;
    std::function<void(NorbDevice&)> alongside;
};

class DeviceProcess : public ::testing::Test {
protected:
    DeviceProcess()
        : rig(rows, [](NorbProtocolHandler* h, const NorbDevice::TableRows& r) {
              return new RecordingDevice(h, u"rig", u"1", 0, r);
          })
    {
        rig.setRegisters(0x1000, {0, 5, 0, 9, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0x01, 0, 0});
        rig.setRegisters(0x2040, {0, 0, 0, 0, 0, 0x55});
        rig.setRegisters(0x3010, {0, 0, 0, 0x77, 0x66});
    }
    RecordingDevice& device() { return static_cast<RecordingDevice&>(rig.device()); }
    PropertyEntry* entry(unsigned id) { return rig.device().propertyTable()->findEntry(id); }

    // A read of the property's pool, answered from the image and processed.
    void read(unsigned id, unsigned pool = 0)
    {
        TakenTransactions taken;
        taken.list().push_back(rig.device().buildTransaction(entry(id), pool));
        rig.answer(taken[0]);
        rig.finish(taken);
    }
    // A read of `count` registers from `start`, answered and processed.
    void readRegisters(unsigned short start, unsigned short count)
    {
        TakenTransactions taken;
        taken.list().push_back(new DeviceTransaction(DeviceTransaction::Read, rig.slave(), start, count));
        rig.answer(taken[0]);
        rig.finish(taken);
    }
    unsigned value(unsigned id, unsigned& result)
    {
        VelorVariant v = {};
        result = rig.get(id, v, GSDP_CACHED_ONLY);
        return integerReadingOf(&v);
    }
    SessionRig rig;
};

TEST(DeviceProcessWordsOfAReply, HighByteFirstOddByteDropped)
{
    EXPECT_EQ(convertVecToWords({0x12, 0x34, 0x56}), (std::vector<unsigned short>{0x1234}));
    EXPECT_TRUE(convertVecToWords({}).empty());
}

TEST_F(DeviceProcess, FirstReadReportsEveryPropertyAndCountsAllAsChanged)
{
    read(LIVE);
    Reports reports = rig.poll();
    // Every id of the block is reported with 0 (repeats make one report).
    Reports expected = {{LIVE, 0}, {BIT0, 0}, {BIT1, 0}, {DEPENDENT, 0}, {TWICE, 0}};
    EXPECT_EQ(reports.size(), expected.size());
    for (const auto& e : expected)
        EXPECT_NE(std::find(reports.begin(), reports.end(), e), reports.end()) << e.first;
    // Nothing was stored before, so every bit of every register counts as
    // changed; TWICE stands once per register.
    EXPECT_EQ(device().changes, (Ids{LIVE, DEPENDENT, TWICE, TWICE, BIT0, BIT1}));
    unsigned r;
    EXPECT_EQ(value(LIVE, r), 5u);
    EXPECT_EQ(value(TWICE, r), 0x00010002u);
}

TEST_F(DeviceProcess, SameWordsChangeNothingButAreReported)
{
    read(LIVE);
    rig.poll();
    device().changes.clear();
    VelorVariant v = {};
    ASSERT_EQ(rig.get(DEPENDENT, v, GSDP_CACHED_ONLY), 3000u);  // cached now
    read(LIVE);
    EXPECT_TRUE(device().changes.empty());
    EXPECT_EQ(rig.device().determineAge(DEPENDENT, 0), 0u) << "no invalidation";
    EXPECT_EQ(rig.poll().size(), 5u);
}

TEST_F(DeviceProcess, ChangeOutsideAMaskDoesNotReportThatProperty)
{
    read(BIT0);
    device().changes.clear();
    rig.setRegisters(0x100D, {0x03});
    read(BIT0);
    EXPECT_EQ(device().changes, (Ids{BIT1}));
}

TEST_F(DeviceProcess, ChangedValueInvalidatesCachedDependentsOneLevelDeep)
{
    read(LIVE);
    VelorVariant v = {};
    ASSERT_EQ(rig.get(DEPENDENT, v, GSDP_CACHED_ONLY), 3000u);
    kzw_set_uint16(&v, 1);
    rig.device().setCacheValue(DEEPER, &v);
    rig.poll();
    rig.setRegisters(0x1001, {6});
    read(LIVE);
    // DEPENDENT was dropped (INVALIDATED) and then reported by the read
    // itself with 0; its registers stay invalid, so it must be read again.
    Reports reports = rig.poll();
    EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(DEPENDENT, 0u)), reports.end());
    EXPECT_EQ(rig.get(DEPENDENT, v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE);
    EXPECT_EQ(rig.get(DEPENDENT, v), VELOR_E_PENDING);
    EXPECT_EQ(rig.device().determineAge(DEEPER, 0), 0u) << "the dependent's own dependents are not visited";
}

TEST_F(DeviceProcess, GetDuringAReactionDoesNotHideALaterChangeOfTheSameRead)
{
    // DEPENDENT (0x1003) and TWICE (0x1006) change in one read, DEPENDENT's
    // reaction first.  A host's get of TWICE meanwhile caches its new value
    // from the segment memory; TWICE's comparison must have been made before,
    // or it finds no change and TWICE_CHILD keeps its stale value.
    const struct {
        const char* name;
        std::function<void(NorbDevice&)> alongside;
    } cases[] = {
        {"no get", nullptr},
        {"a get of TWICE", [](NorbDevice& d) {
             VelorVariant v = {};
             d.getPropertyAspect(TWICE, ASP_Value, &v, 0);
         }},
    };
    unsigned short word = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read(LIVE);
        rig.device().clearPropertyCache(0);
        VelorVariant v = {};
        kzw_set_uint16(&v, 1);
        rig.device().setCacheValue(TWICE_CHILD, &v);
        rig.poll();

        ++word;
        rig.setRegisters(0x1003, {word});
        rig.setRegisters(0x1006, {word});
        device().changes.clear();
        device().alongside = c.alongside;
        read(LIVE);
        device().alongside = nullptr;
        EXPECT_EQ(device().changes, (Ids{DEPENDENT, TWICE}));
        EXPECT_EQ(rig.device().determineAge(TWICE_CHILD, 0), 0xFFFFFFFFu) << "the dependent is dropped";
        const Reports reports = rig.poll();
        EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(TWICE_CHILD, VELOR_E_INVALIDATED)),
                  reports.end())
            << "the dependent is reported as invalidated";
    }
}

TEST_F(DeviceProcess, DependentReportOrderWhenTheReadDoesNotCoverIt)
{
    // A dependent outside the read: only the invalidation reports it.
    read(LIVE);
    VelorVariant v = {};
    ASSERT_EQ(rig.get(DEPENDENT, v, GSDP_CACHED_ONLY), 3000u);
    rig.poll();
    rig.setRegisters(0x202F, {8});
    read(LIVE, 1);  // the 0x2000 copy of LIVE changes
    Reports reports = rig.poll();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), std::make_pair(DEPENDENT, VELOR_E_INVALIDATED));
}

TEST_F(DeviceProcess, ChangedWordsAreCopiedIntoEquivalentSegments)
{
    read(LIVE);  // 0x1001 = 5 is copied into 0x202F
    PropertyEntry* e = entry(LIVE);
    std::vector<unsigned short> words;
    ASSERT_EQ(rig.device().getEntryValuesFromSegment(e, e->addressPool(1)->segment(), words), 0u);
    EXPECT_EQ(words, (std::vector<unsigned short>{5}));

    rig.setRegisters(0x202F, {8});
    read(LIVE, 1);  // and back from 0x2000 into 0x1001
    unsigned r;
    EXPECT_EQ(value(LIVE, r), 8u);
}

TEST_F(DeviceProcess, CopiedWordsKeepTheAgeOfTheRegisterTheyComeFrom)
{
    // STRADDLE's words lie in two blocks.  The first block is read, an hour
    // passes, then the second block changes STRADDLE: both its words are
    // copied, the one read an hour ago as old as it is.
    readRegisters(0x2060, 16);
    rig.clock().advance(3600);
    rig.setRegisters(0x2070, {0x0707});
    readRegisters(0x2070, 16);
    ASSERT_NE(std::find(device().changes.begin(), device().changes.end(), STRADDLE), device().changes.end());

    const struct {
        unsigned reader;
        unsigned expected;  // what a get from the segment memory answers
        const char* why;
    } cases[] = {
        {LOW_HALF, VELOR_S_OK, "copied from 0x206F, read an hour ago: stale"},
        {HIGH_HALF, 3000u, "copied from 0x2070, just read: fresh for its whole lifetime"},
    };
    for (const auto& c : cases) {
        unsigned r;
        value(c.reader, r);
        EXPECT_EQ(r, c.expected) << c.why;
    }
    unsigned r;
    EXPECT_EQ(value(HIGH_HALF, r), 0x0707u);
}

TEST_F(DeviceProcess, SecondSettingsCopyIsNeitherCopiedNorReported)
{
    read(SETTING, 1);  // the 0x3000 copy
    EXPECT_EQ(device().changes, (Ids{ONLY3000})) << "a property with only this pool still counts";
    PropertyEntry* e = entry(SETTING);
    std::vector<unsigned short> words;
    EXPECT_EQ(rig.device().getEntryValuesFromSegment(e, e->addressPool(0)->segment(), words),
              VELOR_E_INVALIDATED)
        << "nothing copied into 0x2000";
    device().changes.clear();
    read(SETTING, 0);
    EXPECT_EQ(device().changes, (Ids{SETTING}));
    words.clear();
    EXPECT_EQ(rig.device().getEntryValuesFromSegment(e, e->addressPool(1)->segment(), words), 0u);
    EXPECT_EQ(words, (std::vector<unsigned short>{0x77})) << "0x3013 keeps its own word, not 0x2045's";
}

TEST_F(DeviceProcess, ParentAndChildAreStoredTogether)
{
    rig.setRegisters(0x2060, {0xAAAA});
    rig.setRegisters(0x2075, {0xBBBB});
    read(SPLIT);
    unsigned r;
    EXPECT_EQ(value(SPLIT, r), 0xAAAABBBBu);
    EXPECT_EQ(r, 3000u);
}

TEST_F(DeviceProcess, FailedTransactionReportsOnlyItsPrimariesAndStoresNothing)
{
    TakenTransactions taken;
    DeviceTransaction* t = rig.device().buildTransaction(entry(BIT0), 0);
    taken.list().push_back(t);
    t->setProperties({BIT0, BIT1});
    t->setIncidentalProperties({LIVE});
    t->setErrorCode(VELOR_E_TIMEOUT);
    rig.finish(taken);
    EXPECT_EQ(rig.poll(), (Reports{{BIT0, VELOR_E_TIMEOUT}, {BIT1, VELOR_E_TIMEOUT}}));
    unsigned r;
    value(LIVE, r);
    EXPECT_EQ(r, VELOR_E_NOT_AVAILABLE);
    EXPECT_TRUE(device().changes.empty());
}

TEST_F(DeviceProcess, ReadOutsideEverySegmentIsStoredAndReported)
{
    TakenTransactions taken;
    DeviceTransaction* t = new DeviceTransaction(DeviceTransaction::Read, 1, 0x0100, 2);
    taken.list().push_back(t);
    t->setProperties({LIVE});
    rig.answer(t);
    rig.finish(taken);
    EXPECT_TRUE(device().changes.empty());
    EXPECT_EQ(rig.poll(), (Reports{{LIVE, 0}}));
}

TEST_F(DeviceProcess, WaitingTransactionsAreProcessedInPriorityOrder)
{
    TakenTransactions taken;
    DeviceTransaction* high = new DeviceTransaction(DeviceTransaction::Read, 1, 0x0100, 1);
    DeviceTransaction* low = new DeviceTransaction(DeviceTransaction::Read, 1, 0x0100, 1);
    high->setPriority(40);
    high->setProperties({BIT0});
    low->setProperties({BIT1});
    high->setErrorCode(VELOR_E_TIMEOUT);
    low->setErrorCode(VELOR_E_CRC);
    taken.list() = {high, low};
    rig.finish(taken);
    EXPECT_EQ(rig.poll(), (Reports{{BIT1, VELOR_E_CRC}, {BIT0, VELOR_E_TIMEOUT}}));
    EXPECT_FALSE(rig.device().processRecievedTransactions()) << "nothing left waiting";
}

// ---- copies into equivalent segments on the controller's whole map ----

constexpr unsigned PROG = 0x20028;         // 0x205D high nibble, beside the system voltage's low one
constexpr unsigned SW_FUNCTION = 0x8014000; // bits 0x38 of 0x1251 and of 0x20C1
constexpr unsigned SW_NEIGHBOUR = 0x8011000; // bit 0x01 of 0x1251

// A session over the whole map, on a rig, with a few of the controller's
// words set.
struct SessionOnTheMap {
    SessionOnTheMap() : rig(NorbDevice::TableRows())
    {
        // A 12 V controller of version 40 with its program preset at 4; in
        // the special blocks record 0's switch function 5, its other bits set.
        rig.setRegisters(0x1000, {0x0000});
        rig.setRegisters(0x100E, {40});
        rig.setRegisters(0x205D, {0x0040});
        rig.setRegisters(0x1251, {0x00C7});
        rig.setRegisters(0x20C1, {0x0028});
    }
    PropertyEntry* entry(unsigned id) { return rig.device().propertyTable()->findEntry(id); }
    // A read of the 16 registers from `start`, answered from the image and
    // processed; what the reactions queue is dropped.
    void readBlock(unsigned short start)
    {
        TakenTransactions taken;
        taken.list().push_back(new DeviceTransaction(DeviceTransaction::Read, rig.slave(), start, 16));
        rig.answer(taken[0]);
        rig.finish(taken);
        rig.takePending();
    }
    // The word the segment memory holds for the property's register in the
    // segment of `segmentStart`; its age in ms, or the failure code.
    unsigned wordIn(unsigned owner, unsigned short segmentStart, unsigned short& word)
    {
        std::vector<unsigned short> words;
        PropertyEntry* e = entry(owner);
        const unsigned r = rig.device().getEntryValuesFromSegment(e, rig.device().propertyTable()->segment(segmentStart), words);
        word = words.empty() ? 0xFFFF : words[0];
        return r;
    }
    SessionRig rig;
};

struct ReadStep {
    long later;  // seconds after the step before
    std::vector<std::pair<unsigned short, unsigned short>> controller;  // registers changed at the controller first
    unsigned short block;
};

TEST(DeviceProcessOnTheMap, CopiesCarryOnlyThePropertysOwnBitsIntoAWordThatIsThere)
{
    const struct {
        const char* name;
        std::vector<ReadStep> steps;
        unsigned property;  // got from cache or segment memory only
        unsigned result;
        unsigned value;
        unsigned owner;  // a property whose register in `segment` shows the copy
        unsigned short segment;
        unsigned wordResult;
        unsigned short word;
    } cases[] = {
        {"start-up: the live block brings the system voltage, but not the preset beside its mirror",
         {{0, {}, 0x1000}},
         PROG, VELOR_E_NOT_AVAILABLE, 0, PROG, 0x2000, VELOR_E_INVALIDATED, 0xFFFF},
        {"a changed system voltage after the preset was read: the preset keeps 4, the word its age",
         {{0, {}, 0x1000}, {0, {}, 0x2050}, {5, {{0x1000, 0x0001}, {0x205D, 0x0041}}, 0x1000}},
         PROG, 100000 - 5000, 4, PROG, 0x2000, 5000, 0x0041},
        {"the switch function into the live record: its neighbours' bits stay",
         {{0, {}, 0x1250}, {5, {}, 0x20C0}},
         SW_NEIGHBOUR, 10000 - 5000, 1, SW_NEIGHBOUR, 0x1250, 5000, 0x00EF},
        {"the switch function into a special-block register never read: nothing",
         {{0, {}, 0x1250}},
         SW_FUNCTION, 10000, 0, SW_FUNCTION, 0x2000, VELOR_E_INVALIDATED, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionOnTheMap fresh;
        for (const ReadStep& step : c.steps) {
            fresh.rig.clock().advance(step.later);
            for (const auto& reg : step.controller)
                fresh.rig.setRegisters(reg.first, {reg.second});
            fresh.readBlock(step.block);
        }
        VelorVariant v = {};
        EXPECT_EQ(fresh.rig.get(c.property, v, GSDP_CACHED_ONLY), c.result);
        if (VELOR_SUCCEEDED(c.result)) {
            EXPECT_EQ(integerReadingOf(&v), c.value);
        }
        unsigned short word = 0;
        EXPECT_EQ(fresh.wordIn(c.owner, c.segment, word), c.wordResult);
        EXPECT_EQ(word, c.word);
    }
}

TEST(DeviceProcessOnTheMap, CopiedFieldJoinsWhatAWriteSentThere)
{
    SessionOnTheMap map;
    SessionRig& rig = map.rig;
    map.readBlock(0x2050);
    // The preset 5 went out and was confirmed; no read of 0x205D since.
    std::unique_ptr<DeviceTransaction> sent(new DeviceTransaction(DeviceTransaction::Write, rig.slave(), 0x205D, 1));
    sent->setPayloadData(convertVecToBytes({0x0050}));
    ASSERT_EQ(sent->buildPacketData(), 0u);
    sent->setErrorCode(0);
    rig.device().noteWrittenWords(sent.get());
    // Then the live block shows a changed system voltage.
    rig.setRegisters(0x1000, {0x0001});
    map.readBlock(0x1000);
    unsigned short w = 0;
    ASSERT_TRUE(rig.device().presentWordSince(0x205D, 0, w));
    EXPECT_EQ(w, 0x0051) << "the written preset with the voltage just read";
}

}  // namespace
