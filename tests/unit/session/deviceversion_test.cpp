// The session's adjustment to its controller's version: the version is kept
// once, and newer controllers get four more readings.
#include <gtest/gtest.h>

#include <vector>

#include "logcapture.h"
#include "norbpropertytable.h"
#include "propertyaddress.h"
#include "propertyentry.h"
#include "sessionrig.h"

namespace {

const std::vector<unsigned> kVersionRows = {0x60003, 0x60004, 0x60005, 0x60006};

// A single row outside the 0x6000x ids gives the tests a known table, so whatever else is listed
// came from the version adjustment.
void rows(PropertyTable& t)
{
    addTestRow(t, 0x100, RO, VVT_UINT8)->addAddress(t.segment(SEG_1000, 0), 0x100E, 0xFFFF);
}

std::vector<unsigned> propertyList(NorbDevice& d)
{
    // Room for 64 ids is ample for the five expected at most; the returned count then cuts the
    // list, so no zero padding spoils the comparisons.
    std::vector<unsigned> ids(64);
    ids.resize(d.getPropertyList(ids.data(), 64));
    return ids;
}

TEST(DeviceVersion, NewerControllersGetTheirRowsOnce)
{
    SessionRig rig(rows);
    // The capture must be in place before the adjustment, whose debug line it looks for.
    LogCapture log;
    rig.device().adjustForTorvaVersion(40);
    EXPECT_TRUE(log.hasDebugOutput("Adding special NBM reads"));
    std::vector<unsigned> expected = {0x100, 0x60003, 0x60004, 0x60005, 0x60006};
    EXPECT_EQ(propertyList(rig.device()), expected);

    PropertyEntry* e = rig.device().propertyTable()->findEntry(0x60005);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numAddressPools(), 1u);
    EXPECT_EQ(e->addressPool(0)->indicies(), (std::vector<unsigned short>{0x1F34}));
    EXPECT_EQ(e->priority(), 13u);
    EXPECT_EQ(e->defaultData().type, VVT_UINT8);
    EXPECT_FALSE(e->isWriteAble());
    VelorVariant v = {};
    ASSERT_EQ(rig.device().getPropertyAspect(0x60005, ASP_Lifetime, &v, 0), 0u);
    EXPECT_EQ(kzw_low_word(&v), 10000u);

    // A later version changes nothing.
    rig.device().adjustForTorvaVersion(41);
    EXPECT_EQ(propertyList(rig.device()), expected);
}

TEST(DeviceVersion, OlderControllersKeepTheirTable)
{
    SessionRig rig(rows);
    rig.device().adjustForTorvaVersion(37);
    // Version 40 alone would add the rows, but 37 was kept first, so this call changes nothing.
    rig.device().adjustForTorvaVersion(40);
    EXPECT_EQ(propertyList(rig.device()), (std::vector<unsigned>{0x100}));
}

TEST(DeviceVersion, VersionZeroIsNoVersion)
{
    SessionRig rig(rows);
    rig.device().adjustForTorvaVersion(0);
    // Zero was not kept, so 38 counts as the first version and adds its rows: 0x100 plus four
    // makes five.
    rig.device().adjustForTorvaVersion(38);
    EXPECT_EQ(propertyList(rig.device()).size(), 5u);
}

TEST(DeviceVersion, RowsPresentAlreadyKeepTheirPools)
{
    SessionRig rig([](PropertyTable& t) {
        rows(t);
        // The existing 0x60004 has its own register, 0x1F31, so a pool added by the adjustment
        // would raise the count to two.
        addTestRow(t, 0x60004, RO)->addAddress(t.segment(SEG_1F30, 0), 0x1F31, 0xFFFF);
    });
    rig.device().adjustForTorvaVersion(40);
    PropertyEntry* e = rig.device().propertyTable()->findEntry(0x60004);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numAddressPools(), 1u) << "no second pool on a live entry";
    EXPECT_EQ(e->priority(), 10u);
    // 0x60004 keeps its place right after 0x100, and just the three missing ids are appended,
    // without a duplicate.
    EXPECT_EQ(propertyList(rig.device()), (std::vector<unsigned>{0x100, 0x60004, 0x60003, 0x60005, 0x60006}));
}

}  // namespace
