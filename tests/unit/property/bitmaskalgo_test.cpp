// Packing masked register fields, the pair order of address pools and the
// merge of new bits into a shared register word.
#include <gtest/gtest.h>

#include <vector>

#include "bitmaskalgo.h"
#include "datasegment.h"
#include "norbutil.h"
#include "propertyaddress.h"
#include "propertyentry.h"

namespace {

typedef std::vector<unsigned short> Words;

TEST(BitMaskAlgoBitHelpers, TrailingZerosAndBitCount)
{
    for (unsigned k = 0; k < 32; ++k) {
        EXPECT_EQ(num_trailing_zero_bits(1u << k), k);
        EXPECT_EQ(num_trailing_zero_bits((1u << k) | 0x80000000u), k);
        EXPECT_EQ(num_bits_set((1u << k) - 1), k);
    }
    EXPECT_EQ(num_trailing_zero_bits(0), 32u);
    EXPECT_EQ(num_trailing_zero_bits(0x38), 3u);
    EXPECT_EQ(num_bits_set(0x38), 3u);
    EXPECT_EQ(num_bits_set(0xFFFFFFFFu), 32u);
    EXPECT_EQ(num_bits_set(0), 0u);
    // The remainders that no power of two leaves hold 0.
    for (unsigned unused : {7u, 14u, 19u, 28u})
        EXPECT_EQ(Mod37BitPosition[unused], 0u);
}

TEST(BitMaskAlgoJoinSplit, WorkedExampleOfTwoPartialMasks)
{
    const Words masks = {0x0F, 0x38};  // stored order: the 0x38 pair was given first
    EXPECT_EQ((join_according_to_masks<unsigned, unsigned short>(Words{0xA5, 0x6C}, masks)), 0x55u);
    EXPECT_EQ((split_according_to_masks<unsigned, unsigned short>(0x55u, masks)), (Words{0x28, 0x05}));
}

TEST(BitMaskAlgoJoinSplit, TwoFullWordsHighRegisterGivenFirst)
{
    const Words masks = {0xFFFF, 0xFFFF};
    // Stored words are (low word, high word).
    EXPECT_EQ((join_according_to_masks<unsigned, unsigned short>(Words{0x5678, 0x1234}, masks)), 0x12345678u);
    // Split gives them back in the given order: high word first.
    EXPECT_EQ((split_according_to_masks<unsigned, unsigned short>(0x12345678u, masks)), (Words{0x1234, 0x5678}));
}

TEST(BitMaskAlgoJoinSplit, ZeroMaskTakesNoBits)
{
    const Words masks = {0x0F, 0x00, 0xF0};
    EXPECT_EQ((split_according_to_masks<unsigned, unsigned short>(0xABu, masks)), (Words{0xA0, 0x00, 0x0B}));
    EXPECT_EQ((join_according_to_masks<unsigned, unsigned short>(Words{0x0B, 0xFFFF, 0xA0}, masks)), 0xABu);
}

TEST(BitMaskAlgoJoinSplit, ExactlyThirtyTwoBitsAreAllowed)
{
    const Words masks = {0xFFFF, 0x00FF, 0xFF00};
    EXPECT_EQ((join_according_to_masks<unsigned, unsigned short>(Words{0x1111, 0x22, 0x3300}, masks)), 0x33221111u);
}

TEST(BitMaskAlgoJoinSplitDeathTest, MoreThanThirtyTwoBitsIsFatal)
{
    const Words masks = {0xFFFF, 0xFFFF, 0x0001};
    EXPECT_DEATH((join_according_to_masks<unsigned, unsigned short>(Words{1, 2, 3}, masks)),
                 "numbitsadded <= \\(sizeof\\(val_type\\) \\* 8\\)");
    EXPECT_DEATH((join_according_to_masks<unsigned, unsigned short>(Words{1}, masks)),
                 "buff.size\\(\\) == masks.size\\(\\)");
}

TEST(BitMaskAlgoByteMasks, FourByteFieldsOfOneWord)
{
    std::vector<unsigned char> buff = {0x0A, 0xB0};
    EXPECT_EQ(join_according_to_mask(buff, 0xF00F), 0xBAu);
    EXPECT_EQ(split_according_to_mask(0xBA, 0xF00F), (std::vector<unsigned char>{0x0A, 0xB0}));
}

TEST(BitMaskAlgoMergeByMask, NewBitsInsideThePresentBitsOutside)
{
    Words values = {0x28};
    mergeByMask<unsigned short>(values, Words{0xC7}, Words{0x38});
    EXPECT_EQ(values, Words{0xEF});

    Words two = {0x0005, 0xFFFF};
    mergeByMask<unsigned short>(two, Words{0x1230, 0xAAAA}, Words{0x000F, 0x00F0});
    EXPECT_EQ(two, (Words{0x1235, 0xAAFA}));
}

TEST(BitMaskAlgoMergeByMaskDeathTest, LengthsMustAgree)
{
    Words values = {1, 2};
    EXPECT_DEATH(mergeByMask<unsigned short>(values, Words{1}, Words{1, 2}), "values.size\\(\\) == existing.size\\(\\)");
    EXPECT_DEATH(mergeByMask<unsigned short>(values, Words{1, 2}, Words{1}), "masks.size\\(\\) == values.size\\(\\)");
}

// ---- Address pools ----

class BitMaskAlgoAddressPool : public ::testing::Test {
protected:
    DataSegment m_segment{0x2000, 0x200};
    PropertyEntry m_entry{0x20029, TableUnits::none, RW, 0, 4};
};

TEST_F(BitMaskAlgoAddressPool, PairsAreStoredLastFirst)
{
    m_entry.addAddress(&m_segment, 0x2001, 0x0F, 0x2002, 0x30, 0x2003, 0xC0, 0x2004, 0xFF00);
    const PropertyAddress* pool = m_entry.addressPool(0u);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->indicies(), (Words{0x2004, 0x2003, 0x2002, 0x2001}));
    EXPECT_EQ(pool->masks(), (Words{0xFF00, 0xC0, 0x30, 0x0F}));
    EXPECT_EQ(pool->propertyID(), 0x20029u);
    EXPECT_EQ(pool->segment(), &m_segment);
}

TEST_F(BitMaskAlgoAddressPool, PairAfterAnAbsentOneIsIgnored)
{
    m_entry.addAddress(&m_segment, 0x2010, 0xFFFF, -1, -1, 0x2012, 0xFF);
    m_entry.addAddress(&m_segment, 0x2020, 0xFFFF, 0x2021, -1, 0x2022, 0xFF);  // a half pair is absent too
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(m_entry.addressPool(i)->indicies().size(), 1u);
        EXPECT_EQ(m_entry.addressPool(i)->masks(), Words{0xFFFF});
    }
    // The ignored registers never reach the segment's index.
    EXPECT_TRUE(m_segment.getPropertiesInIndexRange(0x2012, 0x2012).empty());
    EXPECT_TRUE(m_segment.getPropertiesInIndexRange(0x2021, 0x2022).empty());
}

TEST_F(BitMaskAlgoAddressPool, SplitGivesTheWordsInTheGivenPairOrder)
{
    // The high nibble of 0x2030 first, then bits 3..5 of 0x2031.
    m_entry.addAddress(&m_segment, 0x2030, 0xF0, 0x2031, 0x38);
    const PropertyAddress* pool = m_entry.addressPool(0u);
    const Words words = split_according_to_masks<unsigned, unsigned short>(0x55u, pool->masks());
    EXPECT_EQ(words, (Words{0xA0, 0x28}));
    EXPECT_EQ((join_according_to_masks<unsigned, unsigned short>(Words{0x28, 0xA0}, pool->masks())), 0x55u);
}

TEST_F(BitMaskAlgoAddressPool, SharedAddressMeansAMaskOfAtMost0xFE)
{
    const struct {
        unsigned short m1;
        int m2;
        bool shared;
    } cases[] = {{0xFF, -1, false},   {0xFFFF, -1, false}, {0x38, -1, true},  {0xF0, -1, true},
                 {0xFE, -1, true},    {0xFF00, -1, false}, {0xFFFF, 0x0F, true}, {0xFF, 0xFF, false}};
    for (const auto& c : cases) {
        PropertyEntry entry(0x1, TableUnits::none, RW, 0, 0);
        entry.addAddress(&m_segment, 0x2040, c.m1, c.m2 < 0 ? -1 : 0x2041, c.m2);
        EXPECT_EQ(entry.addressPool(0u)->hasSharedAddress(), c.shared) << std::hex << c.m1 << " " << c.m2;
    }
}

TEST_F(BitMaskAlgoAddressPool, IndexWithinRange)
{
    m_entry.addAddress(&m_segment, 0x2050, 0xFFFF, 0x2058, 0xFFFF);
    const PropertyAddress* pool = m_entry.addressPool(0u);
    EXPECT_TRUE(pool->hasIndexWithinRange(0x2050, 0x2050));
    EXPECT_TRUE(pool->hasIndexWithinRange(0x2051, 0x2058));
    EXPECT_FALSE(pool->hasIndexWithinRange(0x2051, 0x2057));
    EXPECT_TRUE(is_within_range<int>(1, 3)(3));
    EXPECT_FALSE(is_within_range<int>(1, 3)(4));
}

TEST(BitMaskAlgoAddressPoolDeathTest, NullSegmentIsFatal)
{
    PropertyEntry entry(0x1, TableUnits::none, RW, 0, 0);
    EXPECT_DEATH(entry.addAddress(nullptr, 0x2000, 0xFFFF), "pSegment");
    DataSegment segment(0x2000, 16);
    EXPECT_DEATH(PropertyAddress(nullptr, &segment, 0x2000, 0xFFFF), "pParent");
}

}  // namespace
