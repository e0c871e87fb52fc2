// The record of written words: newest write wins, a stored read forgets
// exactly its registers, nothing wraps past register 0xFFFF.
#include <gtest/gtest.h>

#include "norbwrittenwords.h"

namespace {

TEST(WrittenWords, KeepsTheLastWrittenWordUntilItsRegisterIsReadAgain)
{
    WrittenWordsRecord record;
    unsigned short w = 0x1111;
    EXPECT_FALSE(record.word(0x3026, w));
    EXPECT_EQ(w, 0x1111) << "a miss leaves the caller's word alone";

    record.noteWritten(0x3025, {0xA, 0xB, 0xC});
    record.noteWritten(0x3026, {0xBB});
    ASSERT_TRUE(record.word(0x3026, w));
    EXPECT_EQ(w, 0xBB) << "the newer write replaces the older";

    record.forget(0x3026, 1);
    EXPECT_FALSE(record.word(0x3026, w));
    ASSERT_TRUE(record.word(0x3025, w));
    EXPECT_EQ(w, 0xA);
    ASSERT_TRUE(record.word(0x3027, w));
    EXPECT_EQ(w, 0xC);

    record.forget(0x3020, 16);  // a read block around them
    EXPECT_EQ(record.size(), 0u);
    record.forget(0x3020, 16);  // forgetting nothing is harmless
}

TEST(WrittenWords, ACopiedFieldReplacesOnlyItsOwnBitsOfAWordOnRecord)
{
    WrittenWordsRecord record;
    record.noteWritten(0x205D, {0x0050});
    record.takeBits(0x205D, 0x0001, 0x000F);
    record.takeBits(0x205E, 0x0001, 0x000F);  // nothing on record: nothing to take
    unsigned short w = 0;
    ASSERT_TRUE(record.word(0x205D, w));
    EXPECT_EQ(w, 0x0051);
    EXPECT_EQ(record.size(), 1u);
}

TEST(WrittenWords, NeverWrapsPastTheLastRegister)
{
    WrittenWordsRecord record;
    record.noteWritten(0xFFFE, {1, 2, 3, 4});
    record.noteWritten(0x0000, {9});
    EXPECT_EQ(record.size(), 3u);
    unsigned short w = 0;
    ASSERT_TRUE(record.word(0xFFFF, w));
    EXPECT_EQ(w, 2);
    ASSERT_TRUE(record.word(0x0000, w));
    EXPECT_EQ(w, 9) << "the words beyond 0xFFFF were dropped, not written over register 0";

    record.forget(0xFFF0, 40);
    EXPECT_EQ(record.size(), 1u) << "a forget past the end stops at 0xFFFF";
    EXPECT_TRUE(record.word(0x0000, w));
    record.forget(0x0000, 0);
    EXPECT_TRUE(record.word(0x0000, w));
}

}  // namespace
