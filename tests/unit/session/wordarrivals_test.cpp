// The order of a session's word arrivals: each stored read is one arrival
// for all its registers, later ones have larger numbers, nothing wraps past
// register 0xFFFF.
#include <gtest/gtest.h>

#include "norbwordarrivals.h"

namespace {

TEST(WordArrivals, EachStoredReadArrivesAfterEverythingBefore)
{
    WordArrivals arrivals;
    EXPECT_EQ(arrivals.latest(), 0u);
    EXPECT_EQ(arrivals.readArrival(0x2058), 0u) << "never read";

    const WordArrival first = arrivals.noteRead(0x2050, 16);
    EXPECT_EQ(arrivals.latest(), first);
    EXPECT_GT(first, 0u);
    const WordArrival written = arrivals.next();
    const WordArrival second = arrivals.noteRead(0x2058, 1);
    EXPECT_LT(first, written);
    EXPECT_LT(written, second);
    EXPECT_EQ(arrivals.readArrival(0x2050), first);
    EXPECT_EQ(arrivals.readArrival(0x205F), first);
    EXPECT_EQ(arrivals.readArrival(0x2058), second);
    EXPECT_EQ(arrivals.readArrival(0x2060), 0u) << "past the block";

    EXPECT_EQ(arrivals.noteRead(0x2070, 0), second) << "no words, no arrival";
    EXPECT_EQ(arrivals.latest(), second);
}

TEST(WordArrivals, NeverWrapsPastTheLastRegister)
{
    WordArrivals arrivals;
    const WordArrival at = arrivals.noteRead(0xFFF8, 16);
    EXPECT_EQ(arrivals.readArrival(0xFFFF), at);
    EXPECT_EQ(arrivals.readArrival(0x0000), 0u);
    EXPECT_EQ(arrivals.readArrival(0x0007), 0u);
}

}  // namespace
