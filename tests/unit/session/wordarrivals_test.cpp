// A session's word arrivals: each stored read gives all its registers the
// arrival of its reply, which every reply takes in turn as it arrives;
// nothing wraps past register 0xFFFF.
#include <gtest/gtest.h>

#include "norbdevicetransaction.h"
#include "norbwordarrivals.h"

namespace {

TEST(WordArrivals, EachStoredReadKeepsTheArrivalOfItsReply)
{
    WordArrivals arrivals;
    EXPECT_EQ(arrivals.readArrival(0x2058), 0u) << "never read";

    arrivals.noteRead(0x2050, 16, 7);
    arrivals.noteRead(0x2058, 1, 9);
    EXPECT_EQ(arrivals.readArrival(0x2050), 7u);
    EXPECT_EQ(arrivals.readArrival(0x205F), 7u);
    EXPECT_EQ(arrivals.readArrival(0x2058), 9u);
    EXPECT_EQ(arrivals.readArrival(0x2060), 0u) << "past the block";
    arrivals.noteRead(0x2070, 0, 11);
    EXPECT_EQ(arrivals.readArrival(0x2070), 0u) << "no words, no arrival";
}

TEST(WordArrivals, RepliesArriveInTheOrderTheyAreStored)
{
    DeviceTransaction first(DeviceTransaction::Read, 1, 0x2058, 1);
    DeviceTransaction second(DeviceTransaction::Read, 1, 0x2058, 1);
    const WordArrival before = DeviceTransaction::latestArrival();
    second.setPayloadData({0x00, 0x12});
    first.setPayloadData({0x00, 0x12});
    EXPECT_GT(second.arrival(), before);
    EXPECT_GT(first.arrival(), second.arrival()) << "stored later, arrived later";
    EXPECT_EQ(DeviceTransaction::latestArrival(), first.arrival());
}

TEST(WordArrivals, NeverWrapsPastTheLastRegister)
{
    WordArrivals arrivals;
    arrivals.noteRead(0xFFF8, 16, 3);
    EXPECT_EQ(arrivals.readArrival(0xFFFF), 3u);
    EXPECT_EQ(arrivals.readArrival(0x0000), 0u);
    EXPECT_EQ(arrivals.readArrival(0x0007), 0u);
}

}  // namespace
