// The segment memory: records by absolute register address, ages in whole
// seconds, change masks against the stored words.
#include <gtest/gtest.h>

#include <vector>

#include "manualclock.h"
#include "norbsegmentmemorystore.h"

namespace {

typedef std::vector<unsigned short> Words;

class DeviceMemoryStore : public ::testing::Test {
protected:
    DeviceMemoryStore() : m_store(m_clock) {}
    ManualClock m_clock{100};
    ZuntMemoryStore m_store;
};

TEST_F(DeviceMemoryStore, UnreachedRegisterLeavesTheCallersWord)
{
    unsigned short w = 0x1234;
    EXPECT_EQ(m_store.getValue(5, w), -1);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(m_store.size(), 0u);
}

TEST_F(DeviceMemoryStore, StoreGrowsToTheHighestRegisterAndGapsStayInvalid)
{
    m_store.setValues(0x1000, Words{1, 2, 3});
    EXPECT_EQ(m_store.size(), 0x1003u);
    unsigned short w = 7;
    EXPECT_EQ(m_store.getValue(0x1001, w), 0);
    EXPECT_EQ(w, 2);
    w = 7;
    EXPECT_EQ(m_store.getValue(0x0FFF, w), -1);
    EXPECT_EQ(w, 0) << "a grown record that was never stored holds 0";

    // No words: nothing stored, but the store reaches the start.
    m_store.setValues(0x2000, Words{});
    EXPECT_EQ(m_store.size(), 0x2000u);
    EXPECT_EQ(m_store.getValue(0x1FFF, w), -1);
}

TEST_F(DeviceMemoryStore, InvalidatedRecordKeepsItsWordForChangeMasks)
{
    m_store.setValues(0x1000, Words{1, 2, 3});
    m_store.invalidateValue(0x1001);
    m_store.invalidateValue(0x9000);  // beyond the end: nothing happens
    EXPECT_EQ(m_store.size(), 0x1003u);
    unsigned short w = 0;
    EXPECT_EQ(m_store.getValue(0x1001, w), -1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(m_store.findChangedValues(0x1001, Words{6}), Words{4});
    EXPECT_EQ(m_store.findChangedValues(0x1002, Words{3, 9}), (Words{0, 0xFFFF}));
}

TEST_F(DeviceMemoryStore, AgesStepInWholeSeconds)
{
    m_store.setValues(0x3000, Words{0xAAAA});
    unsigned short w;
    EXPECT_EQ(m_store.getValue(0x3000, w), 0);
    m_clock.set(159);
    EXPECT_EQ(m_store.getValue(0x3000, w), 59000);
    m_clock.set(160);
    EXPECT_EQ(m_store.getValue(0x3000, w), 60000);
    // A clock set back below the stamp gives a negative age.
    m_clock.set(90);
    EXPECT_EQ(m_store.getValue(0x3000, w), -10000);
}

TEST_F(DeviceMemoryStore, AgesSaturateInsteadOfWrapping)
{
    m_store.setValues(0x3000, Words{1});
    unsigned short w;
    m_clock.set(100 + 2147483);  // 2147483 s = 2147483000 ms, still in range
    EXPECT_EQ(m_store.getValue(0x3000, w), 2147483000);
    m_clock.set(100 + 2147484);
    EXPECT_EQ(m_store.getValue(0x3000, w), 0x7FFFFFFE);
    m_clock.set(100 + 4294968);  // 49.7 days: 32-bit milliseconds would wrap to about 0
    EXPECT_EQ(m_store.getValue(0x3000, w), 0x7FFFFFFE);
}

TEST_F(DeviceMemoryStore, CopyTakesTheWordTogetherWithItsStamp)
{
    m_store.setValues(0x2000, Words{0x1111});
    m_clock.set(160);
    m_store.setValues(0x2001, Words{0x2222, 0x3333});
    m_store.invalidateValue(0x2002);
    m_store.copyValue(0x2000, 0x1000);  // grows the store to reach 0x1000
    m_store.copyValue(0x2001, 0x1001);
    m_store.copyValue(0x2002, 0x1002);
    m_store.copyValue(0x2003, 0x1003);  // never reached
    m_clock.set(170);
    const struct {
        unsigned short reg;
        int age;
        unsigned short word;
    } cases[] = {
        {0x1000, 70000, 0x1111},  // as old as 0x2000
        {0x1001, 10000, 0x2222},
        {0x1002, -1, 0x3333},  // invalid stays invalid, its word kept
        {0x1003, -1, 0},
    };
    for (const auto& c : cases) {
        unsigned short w = 0xFFFF;
        EXPECT_EQ(m_store.getValue(c.reg, w), c.age) << std::hex << c.reg;
        EXPECT_EQ(w, c.word) << std::hex << c.reg;
    }
}

TEST_F(DeviceMemoryStore, NothingIsStoredOrComparedPastTheLastRegister)
{
    m_store.setValues(0xFFFE, Words{1, 2, 3, 4});
    EXPECT_EQ(m_store.size(), 0x10000u);
    unsigned short w = 9;
    EXPECT_EQ(m_store.getValue(0xFFFF, w), 0);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(m_store.getValue(0, w), -1) << "the tail must not wrap onto register 0";
    EXPECT_EQ(m_store.findChangedValues(0xFFFF, Words{2, 7, 7}), Words{0});
}

}  // namespace
