// The record of written words: newest write wins, a stored read forgets
// exactly its registers, nothing wraps past register 0xFFFF.
#include <gtest/gtest.h>

#include "norbwrittenwords.h"

namespace {

// One record is carried through all the steps, so each expectation depends on the writes and
// forgets before it.
TEST(WrittenWords, KeepsTheLastWrittenWordUntilItsRegisterIsReadAgain)
{
    WrittenWordsRecord record;
    unsigned short w = 0x1111;
    WordArrival at = 77;
    EXPECT_FALSE(record.word(0x3026, w, at));
    EXPECT_EQ(w, 0x1111) << "a miss leaves the caller's word alone";
    EXPECT_EQ(at, 77u);

    // The words land on 0x3025 to 0x3027; the next write overlaps only 0x3026, so both neighbours
    // must keep arrival 4.
    record.noteWritten(0x3025, {0xA, 0xB, 0xC}, 4);
    record.noteWritten(0x3026, {0xBB}, 9);
    ASSERT_TRUE(record.word(0x3026, w, at));
    EXPECT_EQ(w, 0xBB) << "the newer write replaces the older";
    EXPECT_EQ(at, 9u) << "with its arrival";

    record.forget(0x3026, 1);
    EXPECT_FALSE(record.word(0x3026, w, at));
    ASSERT_TRUE(record.word(0x3025, w, at));
    EXPECT_EQ(w, 0xA);
    EXPECT_EQ(at, 4u);
    ASSERT_TRUE(record.word(0x3027, w, at));
    EXPECT_EQ(w, 0xC);

    // Covers 0x3020 to 0x302F, and so both words still held.
    record.forget(0x3020, 16);  // a read block around them
    EXPECT_EQ(record.size(), 0u);
    record.forget(0x3020, 16);  // forgetting nothing is harmless
}

TEST(WrittenWords, ACopiedFieldReplacesOnlyItsOwnBitsOfAWordOnRecord)
{
    WrittenWordsRecord record;
    record.noteWritten(0x205D, {0x0050}, 3);
    // The 0x0050 part lies outside the field and must survive, giving 0x0051.
    record.takeBits(0x205D, 0x0001, 0x000F);
    record.takeBits(0x205E, 0x0001, 0x000F);  // nothing on record: nothing to take
    unsigned short w = 0;
    WordArrival at = 0;
    ASSERT_TRUE(record.word(0x205D, w, at));
    EXPECT_EQ(w, 0x0051);
    EXPECT_EQ(at, 3u) << "still the write's arrival";
    // A second entry would mean takeBits had created a word for 0x205E that was never written.
    EXPECT_EQ(record.size(), 1u);
}

TEST(WrittenWords, NeverWrapsPastTheLastRegister)
{
    WrittenWordsRecord record;
    record.noteWritten(0xFFFE, {1, 2, 3, 4}, 1);
    record.noteWritten(0x0000, {9}, 2);
    // Registers 0xFFFE, 0xFFFF and 0; a wrapped fourth word would add register 1.
    EXPECT_EQ(record.size(), 3u);
    unsigned short w = 0;
    WordArrival at = 0;
    ASSERT_TRUE(record.word(0xFFFF, w, at));
    EXPECT_EQ(w, 2);
    ASSERT_TRUE(record.word(0x0000, w, at));
    EXPECT_EQ(w, 9) << "the words beyond 0xFFFF were dropped, not written over register 0";

    // Sixteen registers reach 0xFFFF; the other 24, if wrapped, would erase register 0.
    record.forget(0xFFF0, 40);
    EXPECT_EQ(record.size(), 1u) << "a forget past the end stops at 0xFFFF";
    EXPECT_TRUE(record.word(0x0000, w, at));
    // A count of zero must spare even the starting register.
    record.forget(0x0000, 0);
    EXPECT_TRUE(record.word(0x0000, w, at));
}

}  // namespace
