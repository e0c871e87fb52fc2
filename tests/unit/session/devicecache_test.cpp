// The property cache: ages against lifetimes, change detection when a value
// is stored, invalidation of dependents and of registers.
#include <gtest/gtest.h>

#include <vector>

#include "logcapture.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned BASE = 0x60;      // 0x1001
constexpr unsigned CHILD = 0x61;     // 0x1002, depends on BASE
constexpr unsigned GRANDCHILD = 0x62;  // 0x1003, depends on CHILD
constexpr unsigned UNCACHED = 0x63;  // 0x1004, depends on BASE
constexpr unsigned SHARER = 0x64;    // 0x1002 as well, high byte
constexpr unsigned LONG_LIVED = 0x65;  // 30 s
constexpr unsigned FLOATING = 0x66;
constexpr unsigned ENUMERATED = 0x67;
constexpr unsigned FLOAT_CHILD = 0x68;  // depends on FLOATING
constexpr unsigned ENUM_CHILD = 0x69;   // depends on ENUMERATED

void rows(PropertyTable& t)
{
    const DataSegment* live = t.segment(SEG_1000, 0);
    addTestRow(t, BASE, RO)->addAddress(live, 0x1001, 0xFFFF);
    addTestRow(t, CHILD, RO)->addAddress(live, 0x1002, 0x00FF).addDependsOnProperty(BASE);
    addTestRow(t, GRANDCHILD, RO)->addAddress(live, 0x1003, 0xFFFF).addDependsOnProperty(CHILD);
    addTestRow(t, UNCACHED, RO)->addAddress(live, 0x1004, 0xFFFF).addDependsOnProperty(BASE);
    addTestRow(t, SHARER, RO)->addAddress(live, 0x1002, 0xFF00);
    addTestRow(t, LONG_LIVED, RO, VVT_UINT16, 30000)->addAddress(live, 0x1005, 0xFFFF);
    addTestRow(t, FLOATING, RO, VVT_FLOAT32);
    addTestRow(t, ENUMERATED, RO, VVT_ENUM32);
    addTestRow(t, FLOAT_CHILD, RO)->addDependsOnProperty(FLOATING);
    addTestRow(t, ENUM_CHILD, RO)->addDependsOnProperty(ENUMERATED);
}

VelorVariant u16(unsigned short v)
{
    VelorVariant x = {};
    kzw_set_uint16(&x, v);
    return x;
}

class DeviceCache : public ::testing::Test {
protected:
    DeviceCache() : rig(rows) { rig.setRegisters(0x1000, {0, 1, 0x2233, 3, 4, 5}); }
    void readBlock()
    {
        VelorVariant v = {};
        rig.get(BASE, v);
        rig.serveAll();
        rig.poll();
    }
    void cache(unsigned id, VelorVariant v) { rig.device().setCacheValue(id, &v); }
    PropertyEntry* entry(unsigned id) { return rig.device().propertyTable()->findEntry(id); }
    SessionRig rig;
};

TEST_F(DeviceCache, AgeAgainstLifetime)
{
    cache(LONG_LIVED, u16(7));
    rig.clock().advance(5);
    VelorVariant v = {};
    EXPECT_EQ(rig.device().readPropertyFromCache(entry(LONG_LIVED), &v, 0), 25000u);
    EXPECT_EQ(kzw_low_word(&v), 7u);
    EXPECT_EQ(rig.device().readPropertyFromCache(entry(LONG_LIVED), &v, GSDP_REFRESH), VELOR_E_NOT_AVAILABLE);

    cache(BASE, u16(7));  // lifetime 3 s
    rig.clock().advance(5);
    EXPECT_EQ(rig.device().readPropertyFromCache(entry(BASE), &v, 0), VELOR_E_NOT_AVAILABLE);
    EXPECT_EQ(rig.device().readPropertyFromCache(entry(BASE), &v, GSDP_CACHED_ONLY), 0u);
    EXPECT_EQ(rig.device().determineAge(BASE, 0), 5000u);
    EXPECT_EQ(rig.device().determineAge(GRANDCHILD, 0), 0xFFFFFFFFu);
}

TEST_F(DeviceCache, RecordFromTheFutureCountsAsStale)
{
    cache(LONG_LIVED, u16(7));
    rig.clock().advance(-10);  // the clock was set back
    VelorVariant v = {};
    EXPECT_EQ(rig.device().readPropertyFromCache(entry(LONG_LIVED), &v, 0), VELOR_E_NOT_AVAILABLE);
}

TEST_F(DeviceCache, StoringTheSameValueOnlyRenewsTheStamp)
{
    readBlock();
    cache(BASE, u16(12));
    cache(CHILD, u16(1));
    rig.clock().advance(2);
    cache(BASE, u16(12));
    EXPECT_EQ(rig.device().determineAge(BASE, 0), 0u);
    EXPECT_EQ(rig.device().determineAge(CHILD, 0), 2000u) << "no invalidation";
    EXPECT_TRUE(rig.poll().empty());
}

TEST_F(DeviceCache, ChangedValueDropsCachedDependentsAndTheirRegisters)
{
    readBlock();
    cache(BASE, u16(12));
    cache(CHILD, u16(1));
    cache(GRANDCHILD, u16(3));
    cache(BASE, u16(13));
    EXPECT_EQ(rig.device().determineAge(CHILD, 0), 0xFFFFFFFFu);
    EXPECT_EQ(rig.device().determineAge(GRANDCHILD, 0), 0u) << "one level deep only";
    std::vector<std::pair<unsigned, unsigned>> expected = {{CHILD, VELOR_E_INVALIDATED}};
    EXPECT_EQ(rig.poll(), expected) << "UNCACHED had no record and is not reported";
    // CHILD's register is gone, and with it SHARER's, which uses the same one.
    VelorVariant v = {};
    EXPECT_EQ(rig.get(CHILD, v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE);
    EXPECT_EQ(rig.get(SHARER, v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE);
    EXPECT_EQ(rig.get(UNCACHED, v, GSDP_CACHED_ONLY), 3000u) << "its register stays";
}

TEST_F(DeviceCache, ComparisonByTheNewValuesType)
{
    auto dropped = [this](unsigned id) { return rig.device().determineAge(id, 0) == 0xFFFFFFFFu; };

    // Floating-point values without tolerance.
    VelorVariant f = {};
    kzw_set_float(&f, 1.0f);
    cache(FLOATING, f);
    cache(FLOAT_CHILD, u16(1));
    kzw_set_float(&f, 1.00001f);
    cache(FLOATING, f);
    EXPECT_TRUE(dropped(FLOAT_CHILD));

    // An enumeration against a cached value that is none: compared with 0.
    cache(ENUMERATED, u16(7));
    cache(ENUM_CHILD, u16(1));
    VelorVariant e = {};
    kzw_set_enum(&e, 0, nullptr);
    cache(ENUMERATED, e);
    EXPECT_FALSE(dropped(ENUM_CHILD));
    kzw_set_enum(&e, 2, nullptr);
    cache(ENUMERATED, e);
    EXPECT_TRUE(dropped(ENUM_CHILD));

    // Integers in the new value's width.
    VelorVariant wide = {};
    kzw_set_uint32(&wide, 0x10001);
    cache(BASE, wide);
    cache(CHILD, u16(1));
    cache(BASE, u16(1));  // 0x10001 cut to 16 bits is 1
    EXPECT_FALSE(dropped(CHILD));
    cache(BASE, wide);  // as uint32: 0x10001 against 1
    EXPECT_TRUE(dropped(CHILD));
}

TEST_F(DeviceCache, ClearingOneOrAllProperties)
{
    readBlock();
    VelorVariant v = {};
    ASSERT_EQ(rig.get(BASE, v, GSDP_CACHED_ONLY), 3000u);
    ASSERT_EQ(rig.get(UNCACHED, v, GSDP_CACHED_ONLY), 3000u);

    EXPECT_EQ(rig.device().clearPropertyCache(0), 0u);
    EXPECT_EQ(rig.device().determineAge(BASE, 0), 0xFFFFFFFFu);
    EXPECT_EQ(rig.get(BASE, v, GSDP_CACHED_ONLY), 3000u) << "the segment memory still answers";

    EXPECT_EQ(rig.device().clearPropertyCache(BASE), 0u);
    EXPECT_EQ(rig.device().determineAge(BASE, 0), 0xFFFFFFFFu);
    EXPECT_EQ(rig.get(BASE, v, GSDP_CACHED_ONLY), VELOR_E_NOT_AVAILABLE);
    EXPECT_EQ(rig.get(BASE, v), VELOR_E_PENDING);
    EXPECT_EQ(rig.get(UNCACHED, v, GSDP_CACHED_ONLY), 3000u);
}

TEST_F(DeviceCache, StoringAfterAnInvalidationFindsItsRecordAgain)
{
    // CHILD's record stands before BASE's; storing a changed BASE erases it
    // first, which moves BASE's record: the store must land on BASE's record
    // and leave the one behind it alone.
    cache(CHILD, u16(1));
    cache(BASE, u16(12));
    cache(LONG_LIVED, u16(99));
    cache(BASE, u16(13));
    VelorVariant v = {};
    EXPECT_TRUE(rig.device().getCacheValue(BASE, &v));
    EXPECT_EQ(kzw_low_word(&v), 13u);
    EXPECT_TRUE(rig.device().getCacheValue(LONG_LIVED, &v));
    EXPECT_EQ(kzw_low_word(&v), 99u);
    EXPECT_FALSE(rig.device().getCacheValue(CHILD, &v));
}

TEST_F(DeviceCache, UnknownIdsOnlyLog)
{
    LogCapture log;
    EXPECT_EQ(rig.device().clearPropertyCache(0x999), 0u);
    rig.device().invalidateDependentsOf(0x999);
    EXPECT_TRUE(log.hasDebugOutput("clearSegmentCache: couldn't find entry for 2457"));
    EXPECT_TRUE(log.hasDebugOutput("invalidateDependentsOf: Couldn't find dependent of 2457"));
}

}  // namespace
