// The list of updated properties: one report per property, overwritten in
// place, taken out in order of first arrival.
#include <gtest/gtest.h>

#include <vector>

#include "sessionrig.h"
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

}  // namespace
