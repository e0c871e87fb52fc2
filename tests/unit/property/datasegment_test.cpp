// Register segments: widening of read ranges, the two segment lookups of
// the segment map and the index of the pools that use each register.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "datasegment.h"
#include "norbpropertytable.h"
#include "propertyaddress.h"
#include "propertyentry.h"

namespace {

class DataSegmentMap : public ::testing::Test {
protected:
    const DataSegment& seg(unsigned short start)
    {
        static const DataSegment none(0, 0);
        const DataSegment* p = m_map.segment(start);
        if (!p) {
            ADD_FAILURE() << "no segment at " << std::hex << start;
            return none;
        }
        EXPECT_EQ(p->address(), start);
        return *p;
    }
    SegmentMap m_map;
};

TEST_F(DataSegmentMap, TwoHundredSeventyOneSegmentsWithTheirSizes)
{
    EXPECT_EQ(m_map.count(), 271u);
    const struct {
        unsigned short start;
        unsigned short size;
        unsigned short preferred;
    } cases[] = {{0x1000, 16, 16},  {0x1020, 16, 16},  {0x1040, 16, 16},  {0x1200, 14, 14}, {0x1250, 14, 14},
                 {0x1F21, 1, 1},    {0x1F23, 1, 1},    {0x1F30, 6, 6},    {0x2000, 512, 16}, {0x3000, 512, 16},
                 {0x4000, 16, 16},  {0x4FF0, 16, 16},  {0x5000, 5, 5}};
    for (const auto& c : cases) {
        const DataSegment& s = seg(c.start);
        EXPECT_EQ(s.size(), c.size) << std::hex << c.start;
        EXPECT_EQ(s.preferredSize(), c.preferred) << std::hex << c.start;
        EXPECT_EQ(s.maxAddress(), c.start + c.size - 1) << std::hex << c.start;
        EXPECT_TRUE(s.isCorrectSegmentForCode(c.start));
        EXPECT_FALSE(s.isCorrectSegmentForCode(c.start + 1));
    }
    EXPECT_EQ(DataSegment(0x1234, 0).maxAddress(), 0x1234);
}

struct Widening {
    unsigned short segment;
    unsigned short start, finish;
    unsigned short wantStart, wantFinish;
};

TEST_F(DataSegmentMap, WideningToTheReadBlock)
{
    const Widening cases[] = {
        {0x1000, 0x1003, 0x1005, 0x1000, 0x100F},
        {0x2000, 0x2041, 0x2042, 0x2040, 0x204F},
        {0x2000, 0x203E, 0x2041, 0x203E, 0x204D},  // crosses a block boundary
        {0x2000, 0x2040, 0x204F, 0x2040, 0x204F},
        {0x2000, 0x2043, 0x2052, 0x2043, 0x2052},  // a whole block stays, unaligned
        {0x3000, 0x31FF, 0x31FF, 0x31F0, 0x31FF},
        {0x1F30, 0x1F30, 0x1F30, 0x1F30, 0x1F35},  // 6 registers
        {0x1F30, 0x1F34, 0x1F35, 0x1F30, 0x1F35},
        {0x1F30, 0x1F33, 0x1F33, 0x1F32, 0x1F35},
        {0x1240, 0x1244, 0x1244, 0x1240, 0x124D},  // 14 registers
        {0x1240, 0x1241, 0x1241, 0x1240, 0x124D},
        {0x1240, 0x1242, 0x1242, 0x1242, 0x124D},
        {0x1240, 0x124A, 0x124B, 0x1242, 0x124D},
        {0x5000, 0x5004, 0x5004, 0x5000, 0x5004},  // 5 registers
        {0x5000, 0x5001, 0x5001, 0x5001, 0x5004},
        {0x1F21, 0x1F21, 0x1F21, 0x1F21, 0x1F21},  // 1 register
        {0x4010, 0x4018, 0x401F, 0x4010, 0x401F},
    };
    for (const Widening& c : cases) {
        unsigned short start = c.start, finish = c.finish;
        seg(c.segment).adjustToPreferredRange(start, finish);
        EXPECT_EQ(start, c.wantStart) << std::hex << c.segment << " [" << c.start << ", " << c.finish << "]";
        EXPECT_EQ(finish, c.wantFinish) << std::hex << c.segment << " [" << c.start << ", " << c.finish << "]";
    }
}

TEST(DataSegmentDeathTest, WideningRejectsBrokenRanges)
{
    const DataSegment s(0x2000, 0x200);
    unsigned short a = 0x2000, b = 0x2010;
    EXPECT_DEATH(s.adjustToPreferredRange(a, b), "retFinish - retStart < m_PreferredSize");
    unsigned short c = 0x2005, d = 0x2004;
    EXPECT_DEATH(s.adjustToPreferredRange(c, d), "retStart <= retFinish");
    EXPECT_DEATH(s.adjustToPreferredRange(a, a), "&retStart != &retFinish");
}

TEST_F(DataSegmentMap, LookupByAddress)
{
    const struct {
        unsigned short address;
        int want;  // -1: none
    } cases[] = {{0x100E, 0x1000}, {0x1010, 0x1000}, {0x1100, 0x1040}, {0x0FFF, -1},  {0x0000, -1},
                 {0x1F22, 0x1F21}, {0x1F35, 0x1F30}, {0x21FF, 0x2000}, {0x4FF5, 0x4FF0}, {0x5000, 0x5000},
                 {0x5001, -1},     {0xFFFF, -1},     {0x1253, 0x1250}};
    for (const auto& c : cases) {
        const DataSegment* p = m_map.segment(c.address);
        if (c.want < 0) {
            EXPECT_EQ(p, nullptr) << std::hex << c.address;
            continue;
        }
        ASSERT_NE(p, nullptr) << std::hex << c.address;
        EXPECT_EQ(p->address(), c.want) << std::hex << c.address;
    }
}

TEST_F(DataSegmentMap, LookupByCodeAndRecordIndex)
{
    const struct {
        SegmentCode code;
        int index;
        int want;  // -1: none
    } cases[] = {
        {SEG_4000, 0, 0x4000},   {SEG_4000, 1, 0x4000},   {SEG_4000, 2, 0x4010},   {SEG_4000, 511, 0x4FF0},
        {SEG_4000, 512, 0x5000}, {SEG_4000, -1, -1},      {SEG_4000, 514, -1},     {SEG_4000, 0x7FFFFFFF, -1},
        {SEG_1200, 0, 0x1250},   {SEG_1200, 1, 0x1250},   {SEG_1200, 2, 0x1240},   {SEG_1200, 11, 0x1200},
        {SEG_1200, 12, -1},      {SEG_1200, -1, -1},      {SEG_1200, -0x7FFFFFFF, -1},
        {SEG_2000, 7, 0x2000},   {SEG_3000, 0, 0x3000},   {SEG_1F21, 0, 0x1F21},   {SEG_5000, 99, 0x5000},
        {static_cast<SegmentCode>(0x1010), 0, -1},
    };
    for (const auto& c : cases) {
        const DataSegment* p = m_map.segment(c.code, c.index);
        if (c.want < 0) {
            EXPECT_EQ(p, nullptr) << std::hex << c.code << " " << std::dec << c.index;
            continue;
        }
        ASSERT_NE(p, nullptr) << std::hex << c.code << " " << std::dec << c.index;
        EXPECT_EQ(p->address(), c.want) << std::hex << c.code << " " << std::dec << c.index;
    }
}

TEST_F(DataSegmentMap, EveryFamilyRecordHasItsOwnSegmentPair)
{
    std::set<unsigned short> history, blocks;
    for (int i = 0; i < 512; ++i)
        history.insert(m_map.segment(SEG_4000, i)->address());
    for (int i = 0; i < 12; ++i)
        blocks.insert(m_map.segment(SEG_1200, i)->address());
    EXPECT_EQ(history.size(), 256u);
    EXPECT_EQ(blocks.size(), 6u);
    EXPECT_EQ(RAMOffset(0), 11);
    EXPECT_EQ(RAMOffset(11), 0);
}

// ---- The index ----

TEST(DataSegmentIndex, PropertiesOfARegisterRange)
{
    const DataSegment s(0x1000, 16);
    PropertyEntry status1(0x30021, TableUnits::none, RO, 0, 1);
    PropertyEntry status2(0x30024, TableUnits::none, RO, 0, 1);
    PropertyEntry wide(0x101, TableUnits::none, RO, 0, 0xFFFFFFFF);
    status1.addAddress(&s, 0x100D, 0x01);
    status2.addAddress(&s, 0x100D, 0x02);
    wide.addAddress(&s, 0x1002, 0xFFFF, 0x1004, 0xFFFF);

    EXPECT_TRUE(s.getPropertiesInIndexRange(0x1005, 0x100C).empty());
    EXPECT_EQ(s.getPropertiesInIndexRange(0x100D, 0x100D), (std::vector<unsigned>{0x30021, 0x30024}));
    // Ascending registers; a pool with two registers in the range twice.
    EXPECT_EQ(s.getPropertiesInIndexRange(0x1000, 0x100F), (std::vector<unsigned>{0x101, 0x101, 0x30021, 0x30024}));
    EXPECT_EQ(s.getPropertiesInIndexRange(0x1003, 0x1004), (std::vector<unsigned>{0x101}));
    EXPECT_TRUE(s.getPropertiesInIndexRange(0x100F, 0x1000).empty());  // low above high

    // Two pools of one entry give the id twice.
    status1.addAddress(&s, 0x100D, 0x01);
    EXPECT_EQ(s.getPropertiesInIndexRange(0x100D, 0x100D), (std::vector<unsigned>{0x30021, 0x30024, 0x30021}));
}

TEST(DataSegmentIndex, DestroyedEntryLeavesTheIndex)
{
    const DataSegment s(0x2000, 0x200);
    PropertyEntry kept(0x10006, TableUnits::hour, RW, 0, 0xF0);
    kept.addAddress(&s, 0x2030, 0xFFFF);
    {
        PropertyEntry gone(0x1000A, TableUnits::none, RW, 0, 0);
        gone.addAddress(&s, 0x2030, 0xFF, 0x202F, 0xFF);
        gone.addAddress(&s, 0x2030, 0xFF);
        EXPECT_EQ(s.getPropertiesInIndexRange(0x202F, 0x2030).size(), 4u);
    }
    EXPECT_EQ(s.getPropertiesInIndexRange(0x2000, 0x21FF), (std::vector<unsigned>{0x10006}));
}

TEST(DataSegmentIndexDeathTest, NullPoolIsFatal)
{
    const DataSegment s(0x2000, 16);
    EXPECT_DEATH(s.addPropertyAddress(nullptr), "pAddr");
    EXPECT_DEATH(s.removePropertyAddress(nullptr), "pAddr");
}

}  // namespace
