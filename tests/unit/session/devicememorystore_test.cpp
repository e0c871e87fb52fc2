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

TEST(DeviceMemoryStoreFields, CopiedFieldLeavesTheOtherBitsAndTheWordIsAsOldAsItsOldestPart)
{
    const struct {
        const char* name;
        unsigned short from, fromMask, to, toMask;
        bool copied;
        int age;  // of `to` at second 170
        unsigned short word;
    } cases[] = {
        {"into a word read earlier: its stamp stays", 0x1000, 0x000F, 0x2001, 0x000F, true, 70000, 0x0042},
        {"into a word read later: the source's stamp", 0x2000, 0x0038, 0x1001, 0x0038, true, 70000, 0x0000},
        {"moved to the place of the target's mask", 0x1000, 0x00F0, 0x2001, 0x000F, true, 70000, 0x0043},
        {"into a word that was invalidated: nothing", 0x1000, 0x000F, 0x2002, 0x000F, false, -1, 0x7777},
        {"into a register never reached: nothing", 0x1000, 0x000F, 0x3000, 0x000F, false, -1, 0xFFFF},
        {"from a register without a word: nothing", 0x2002, 0x000F, 0x2001, 0x000F, false, 70000, 0x0040},
        {"a whole word: the source's record", 0x1000, 0xFFFF, 0x3000, 0xFFFF, true, 40000, 0x1232},
        {"a byte into a whole word: the byte, as old as the source", 0x2000, 0x00FF, 0x1001, 0xFFFF, true, 70000,
         0x00C7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock{100};
        ZuntMemoryStore store(clock);
        store.setValues(0x2000, Words{0x00C7, 0x0040, 0x7777});
        store.invalidateValue(0x2002);
        clock.set(130);
        store.setValues(0x1000, Words{0x1232, 0x0028});
        const size_t size = store.size();
        EXPECT_EQ(store.copyBits(c.from, c.fromMask, c.to, c.toMask), c.copied);
        clock.set(170);
        unsigned short w = 0xFFFF;
        EXPECT_EQ(store.getValue(c.to, w), c.age);
        EXPECT_EQ(w, c.word);
        if (!c.copied) {
            EXPECT_EQ(store.size(), size) << "the store does not grow for nothing";
        }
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
