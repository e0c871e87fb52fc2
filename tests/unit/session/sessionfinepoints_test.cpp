// Fine points of a session that are easy to get wrong: how a finished read
// decides that a value changed (tolerance, values compared with nothing,
// registers read again after an invalidation, a register named twice), where
// copying into the other segments stops, how old a value of several registers
// is, which segments a write goes to and in which order, and which requests
// never look at the entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "norbdevicetransaction.h"
#include "norbutil.h"
#include "norbpropertytable.h"
#include "propertyaddress.h"
#include "propertyentry.h"
#include "propertyscaling.h"
#include "sessionrig.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

typedef std::vector<unsigned> Ids;

constexpr unsigned TENTHS = 0x80;        // 0x1001 in tenths, a float
constexpr unsigned TENTHS_CHILD = 0x81;  // depends on TENTHS
constexpr unsigned MODE = 0x82;          // 0x1002, an enumeration
constexpr unsigned MODE_CHILD = 0x83;    // depends on MODE
constexpr unsigned STAMP = 0x84;         // 0x1003, a clock value
constexpr unsigned STAMP_CHILD = 0x85;   // depends on STAMP
constexpr unsigned BASE = 0x86;          // 0x1004
constexpr unsigned LEAF = 0x87;          // 0x1005, depends on BASE
constexpr unsigned NAMED_TWICE = 0x88;   // 0x1006 low nibble, then 0x1006 high nibble
constexpr unsigned PARTLY_READ = 0x89;   // 0x1008 and 0x100F
constexpr unsigned MIRRORED = 0x8A;      // 0x1009, mirrored in 0x2050
constexpr unsigned EVERYWHERE = 0x8B;    // a pool in every kind of segment, 0x1000 first
constexpr unsigned WO_NIBBLE = 0x8C;     // write only, 0x2058 bits 4 to 7
constexpr unsigned LATE_CHILD = 0x8D;    // no pool, depends on BASE: cached only by the test
constexpr unsigned FAR_LEAF = 0x8E;      // 0x1041, another block, depends on BASE

void rows(PropertyTable& t)
{
    const DataSegment* live = t.segment(SEG_1000, 0);
    PropertyEntry* tenths = addTestRow(t, TENTHS, RO, VVT_FLOAT32);
    tenths->addAddress(live, 0x1001, 0xFFFF);
    tenths->scaling().addUniqueFactor(new ScalingDivider(10));
    addTestRow(t, TENTHS_CHILD, RO)->addDependsOnProperty(TENTHS);
    addTestRow(t, MODE, RO, VVT_ENUM32)->addAddress(live, 0x1002, 0xFFFF);
    addTestRow(t, MODE_CHILD, RO)->addDependsOnProperty(MODE);
    addTestRow(t, STAMP, RO, VVT_CLOCK32)->addAddress(live, 0x1003, 0xFFFF);
    addTestRow(t, STAMP_CHILD, RO)->addDependsOnProperty(STAMP);
    addTestRow(t, BASE, RO)->addAddress(live, 0x1004, 0xFFFF);
    addTestRow(t, LEAF, RO)->addAddress(live, 0x1005, 0xFFFF).addDependsOnProperty(BASE);
    addTestRow(t, NAMED_TWICE, RO)->addAddress(live, 0x1006, 0x0F, 0x1006, 0xF0);
    addTestRow(t, PARTLY_READ, RO, VVT_UINT32)->addAddress(live, 0x1008, 0xFFFF, 0x100F, 0xFFFF);
    addTestRow(t, MIRRORED, RO)->addAddress(live, 0x1009, 0xFFFF).addAddress(t.segment(SEG_2000, 0), 0x2050, 0xFFFF);
    addTestRow(t, EVERYWHERE, RW)
        ->addAddress(live, 0x1010, 0xFFFF)
        .addAddress(t.segment(SEG_1F23, 0), 0x1F23, 0xFFFF)
        .addAddress(t.segment(SEG_1F30, 0), 0x1F33, 0xFFFF)
        .addAddress(t.segment(SEG_1F21, 0), 0x1F21, 0xFFFF)
        .addAddress(t.segment(SEG_4000, 0), 0x4003, 0xFFFF)
        .addAddress(t.segment(SEG_2000, 0), 0x2044, 0xFFFF)
        .addAddress(t.segment(SEG_3000, 0), 0x3012, 0xFFFF);
    addTestRow(t, WO_NIBBLE, WO)->addAddress(t.segment(SEG_2000, 0), 0x2058, 0xF0);
    addTestRow(t, LATE_CHILD, RO)->addDependsOnProperty(BASE);
    addTestRow(t, FAR_LEAF, RO)->addAddress(t.segment(SEG_1040, 0), 0x1041, 0xFFFF).addDependsOnProperty(BASE);
}

// Records which properties the processing of finished reads finds changed.
class ChangeRecorder : public NorbDevice {
public:
    using NorbDevice::NorbDevice;
    void propertyChanging(unsigned int property, VelorVariant*, const VelorVariant*) override
    {
        changed.push_back(property);
    }
    Ids changed;
};

class SessionFinePoints : public ::testing::Test {
protected:
    SessionFinePoints()
        : rig(rows, [](NorbProtocolHandler* h, const NorbDevice::TableRows& r) {
              return new ChangeRecorder(h, u"rig", u"1", 0, r);
          })
    {
    }
    ChangeRecorder& device() { return static_cast<ChangeRecorder&>(rig.device()); }
    PropertyEntry* entry(unsigned id) { return rig.device().propertyTable()->findEntry(id); }

    // A read of `count` registers from `start`, answered from the image and
    // processed, its reports polled away.
    void readRegisters(unsigned short start, unsigned short count)
    {
        TakenTransactions taken;
        DeviceTransaction* t = new DeviceTransaction(DeviceTransaction::Read, rig.slave(), start, count);
        taken.list().push_back(t);
        rig.answer(t);
        rig.finish(taken);
        rig.poll();
    }
    void cache(unsigned id, VelorVariant v) { rig.device().setCacheValue(id, &v); }
    bool cached(unsigned id) { return rig.device().determineAge(id, 0) != 0xFFFFFFFFu; }
    bool changed(unsigned id)
    {
        const Ids& c = device().changed;
        return std::find(c.begin(), c.end(), id) != c.end();
    }

    SessionRig rig;
};

TEST_F(SessionFinePoints, ReadValueWithinATenThousandthOfTheCachedOneIsUnchanged)
{
    rig.setRegisters(0x1001, {11});
    readRegisters(0x1001, 1);
    cache(TENTHS, varF32(1.00005f));
    cache(TENTHS_CHILD, varU16(1));

    rig.setRegisters(0x1001, {10});  // 1.0: the register changed, the value hardly
    readRegisters(0x1001, 1);
    EXPECT_TRUE(changed(TENTHS)) << "its reaction runs all the same";
    EXPECT_TRUE(cached(TENTHS_CHILD));
    EXPECT_TRUE(cached(TENTHS)) << "the cached value is kept as it is";

    rig.setRegisters(0x1001, {12});  // 1.2
    readRegisters(0x1001, 1);
    EXPECT_FALSE(cached(TENTHS_CHILD));
    EXPECT_FALSE(cached(TENTHS));
}

TEST_F(SessionFinePoints, ZeroEnumerationOrClockWithoutACachedValueInvalidatesNothing)
{
    // Without a cached value the new one is compared with an empty value,
    // which an enumeration or clock of 0 equals.
    cache(MODE_CHILD, varU16(1));
    cache(STAMP_CHILD, varU16(1));
    rig.setRegisters(0x1002, {0, 0});
    readRegisters(0x1002, 2);
    EXPECT_TRUE(changed(MODE));
    EXPECT_TRUE(changed(STAMP));
    EXPECT_TRUE(cached(MODE_CHILD));
    EXPECT_TRUE(cached(STAMP_CHILD));

    rig.setRegisters(0x1002, {3, 7});
    readRegisters(0x1002, 2);
    EXPECT_FALSE(cached(MODE_CHILD));
    EXPECT_FALSE(cached(STAMP_CHILD));
}

TEST_F(SessionFinePoints, RegisterReadAgainAfterItsInvalidationWithItsOldWordIsUnchanged)
{
    rig.setRegisters(0x1004, {1, 50});
    readRegisters(0x1004, 2);
    VelorVariant v = {};
    ASSERT_GE(static_cast<int>(rig.get(LEAF, v, GSDP_CACHED_ONLY)), 0);

    rig.setRegisters(0x1004, {2});  // BASE changes: LEAF loses its record and its register
    device().changed.clear();
    readRegisters(0x1004, 2);
    EXPECT_EQ(device().changed, (Ids{BASE}));
    ASSERT_EQ(rig.get(LEAF, v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE);

    device().changed.clear();
    readRegisters(0x1004, 2);  // LEAF's register comes back with the word it had
    EXPECT_TRUE(device().changed.empty());
    EXPECT_EQ(rig.get(LEAF, v, GSDP_CACHED_ONLY), 3000u) << "valid again";
}

TEST_F(SessionFinePoints, RegisterNamedTwiceByOnePoolCountsWithTheMaskOfItsLastPosition)
{
    // The pairs are stored last pair first, so the register's last position
    // carries the mask given first: the low nibble.
    ASSERT_EQ(entry(NAMED_TWICE)->addressPool(0)->masks(), (std::vector<unsigned short>{0xF0, 0x0F}));
    rig.setRegisters(0x1006, {0x00});
    readRegisters(0x1006, 1);
    device().changed.clear();

    rig.setRegisters(0x1006, {0x50});
    readRegisters(0x1006, 1);
    EXPECT_FALSE(changed(NAMED_TWICE));

    rig.setRegisters(0x1006, {0x55});
    readRegisters(0x1006, 1);
    EXPECT_TRUE(changed(NAMED_TWICE));
}

TEST_F(SessionFinePoints, CopyingIntoOtherSegmentsStopsAtTheFirstPropertyWithoutItsWords)
{
    PropertyEntry* mirrored = entry(MIRRORED);
    const DataSegment* first = mirrored->addressPool(1)->segment();
    std::vector<unsigned short> words;

    // PARTLY_READ (0x1008) changes before MIRRORED (0x1009), and its 0x100F
    // was never read: nothing after it is copied.
    rig.setRegisters(0x1008, {4, 9});
    readRegisters(0x1008, 2);
    ASSERT_TRUE(changed(PARTLY_READ));
    EXPECT_EQ(rig.device().getEntryValuesFromSegment(mirrored, first, words), VELOR_E_INVALIDATED);

    readRegisters(0x100F, 1);
    rig.setRegisters(0x1008, {5, 10});
    readRegisters(0x1008, 2);
    words.clear();
    EXPECT_EQ(rig.device().getEntryValuesFromSegment(mirrored, first, words), 0u);
    EXPECT_EQ(words, (std::vector<unsigned short>{10}));
}

TEST_F(SessionFinePoints, ValueOfSeveralRegistersIsAsOldAsItsOldestRegister)
{
    rig.setRegisters(0x1008, {1});
    rig.setRegisters(0x100F, {2});
    readRegisters(0x1008, 1);
    rig.clock().advance(3);
    readRegisters(0x100F, 1);
    rig.clock().advance(1);
    VelorVariant v = {};
    EXPECT_EQ(rig.get(PARTLY_READ, v, GSDP_CACHED_ONLY), 0u) << "4 s old against a lifetime of 3 s";
    EXPECT_EQ(integerReadingOf(&v), 0x00010002u);
    EXPECT_FALSE(cached(PARTLY_READ)) << "a stale segment value is not cached";

    readRegisters(0x1008, 1);
    EXPECT_EQ(rig.get(PARTLY_READ, v, GSDP_CACHED_ONLY), 2000u) << "now 0x100F, 1 s old, is the oldest";
}

TEST_F(SessionFinePoints, FirstCachedValueIsNeverAChange)
{
    cache(LATE_CHILD, varU16(1));
    cache(BASE, varU16(5));
    EXPECT_TRUE(cached(LATE_CHILD));
    EXPECT_TRUE(rig.poll().empty());
    cache(BASE, varU16(6));
    EXPECT_FALSE(cached(LATE_CHILD));
}

struct Queued {
    bool read;
    unsigned short start;
    unsigned priority;
    bool operator==(const Queued& o) const { return read == o.read && start == o.start && priority == o.priority; }
};

std::ostream& operator<<(std::ostream& os, const Queued& q)
{
    return os << (q.read ? "R " : "W ") << std::hex << q.start << std::dec << " @" << q.priority;
}

// The pending transactions in the order the worker takes them.
std::vector<Queued> servedOrder(SessionRig& rig)
{
    TakenTransactions taken = rig.takePending();
    std::vector<Queued> out;
    for (auto it = taken.list().rbegin(); it != taken.list().rend(); ++it)
        out.push_back(Queued{(*it)->isRead(), (*it)->address(), (*it)->priority()});
    return out;
}

TEST_F(SessionFinePoints, WriteGoesToTheFourWritableSegmentsInTheirOrderAndReadsBackPoolZero)
{
    VelorVariant v = varU16(7);
    EXPECT_EQ(rig.device().setPropertyAspect(EVERYWHERE, 1, &v, 0), VELOR_S_OK);
    EXPECT_EQ(servedOrder(rig), (std::vector<Queued>{{false, 0x3012, 10},
                                                     {false, 0x2044, 10},
                                                     {false, 0x1F21, 10},
                                                     {false, 0x1F23, 10},
                                                     {true, 0x1010, 10}}))
        << "never 0x1000, 0x1F30 or 0x4000; the read-back from the first pool, whatever its segment";
}

TEST_F(SessionFinePoints, WriteOnlyPropertyInASharedRegisterIsWrittenWithoutAReadFirst)
{
    VelorVariant v = varU8(5);
    EXPECT_EQ(rig.device().setPropertyAspect(WO_NIBBLE, 1, &v, 0), VELOR_S_OK);
    TakenTransactions taken = rig.takePending();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_FALSE(taken[0]->isRead());
    EXPECT_EQ(taken[0]->payloadData(), (std::vector<unsigned char>{0x00, 0x50}));
}

TEST_F(SessionFinePoints, RawWriteNeedsNoKnownIdButARawReadDoes)
{
    VelorVariant v = varU16(0x1234);
    EXPECT_EQ(rig.device().setPropertyAspect(0x99999, ASP_RawRegister | 0x2041, &v, GSDP_RAW_WRITE), VELOR_S_OK);
    TakenTransactions taken = rig.takePending();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]->address(), 0x2041);
    EXPECT_EQ(taken[0]->payloadData(), (std::vector<unsigned char>{0x12, 0x34}));
    EXPECT_EQ(rig.device().getPropertyAspect(0x99999, ASP_RawRegister | 0x2041, &v, 0), VELOR_E_UNKNOWN_PROPERTY);
}

TEST_F(SessionFinePoints, PromotedReadQueuesNoDependencyRead)
{
    VelorVariant v = {};
    EXPECT_EQ(rig.get(FAR_LEAF, v), VELOR_E_PENDING);
    std::vector<DeviceTransaction*> both = rig.takePending().release();
    ASSERT_EQ(both.size(), 2u) << "BASE's read (urgent) and FAR_LEAF's";
    // Only FAR_LEAF's read goes back into the queue: BASE is neither cached
    // nor pending now, yet a get that finds FAR_LEAF's read pending reads
    // nothing else.
    const bool firstIsOwn = both[0]->containsProperty(FAR_LEAF, nullptr);
    delete both[firstIsOwn ? 1 : 0];
    rig.handler().addTransaction(both[firstIsOwn ? 0 : 1], false);
    EXPECT_EQ(rig.get(FAR_LEAF, v, GSDP_REFRESH | GSDP_URGENT), VELOR_E_PENDING);
    TakenTransactions after = rig.takePending();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0]->containsProperty(FAR_LEAF, nullptr));
    EXPECT_EQ(after[0]->priority(), 10u) << "a promoted read keeps its priority";
}

}  // namespace
