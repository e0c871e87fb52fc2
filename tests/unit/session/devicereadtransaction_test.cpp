// Read transactions: ranges of a pool widened to read blocks, one exchange
// per range, the first the parent, the others its children, with the
// properties each reply serves.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "sessionrig.h"

namespace {

typedef std::vector<unsigned> Ids;

constexpr unsigned TWO_WORDS = 0x50;    // 0x3012 and 0x3013
constexpr unsigned NEIGHBOUR = 0x51;    // 0x3018
constexpr unsigned SPLIT = 0x52;        // 0x300E and 0x3020: two groups
constexpr unsigned FAR = 0x53;          // 0x3025
constexpr unsigned STRADDLE = 0x54;     // 0x300F and 0x3010: one group across a block edge
constexpr unsigned PRIORITY15 = 0x55;   // 0x1000 segment, priority 15
constexpr unsigned SMALL_SEG = 0x56;    // 0x1F33 in the six-register segment
constexpr unsigned ALONE = 0x57;        // 0x1040 and 0x1041, alone in their block

void rows(PropertyTable& t)
{
    const DataSegment* settings = t.segment(SEG_3000, 0);
    addTestRow(t, TWO_WORDS, RO)->addAddress(settings, 0x3012, 0xFFFF, 0x3013, 0xFFFF);
    addTestRow(t, NEIGHBOUR, RO)->addAddress(settings, 0x3018, 0xFFFF);
    addTestRow(t, SPLIT, RO)->addAddress(settings, 0x300E, 0xFF, 0x3020, 0xFF);
    addTestRow(t, FAR, RO)->addAddress(settings, 0x3025, 0xFFFF);
    addTestRow(t, STRADDLE, RO)->addAddress(settings, 0x300F, 0xFF, 0x3010, 0xFF);
    addTestRow(t, PRIORITY15, RO)->addAddress(t.segment(SEG_1000, 0), 0x1002, 0xFFFF).setPriority(15);
    addTestRow(t, SMALL_SEG, RO)->addAddress(t.segment(SEG_1F30, 0), 0x1F33, 0xFFFF);
    addTestRow(t, ALONE, RO)->addAddress(t.segment(SEG_1040, 0), 0x1040, 0xFFFF, 0x1041, 0xFFFF);
}

class DeviceReadTransaction : public ::testing::Test {
protected:
    DeviceReadTransaction() : rig(rows, u"7") {}
    std::unique_ptr<DeviceTransaction> build(unsigned id, unsigned pool = 0)
    {
        return std::unique_ptr<DeviceTransaction>(
            rig.device().buildTransaction(rig.device().propertyTable()->findEntry(id), pool));
    }
    SessionRig rig;
};

TEST_F(DeviceReadTransaction, RangeIsWidenedToItsAlignedBlock)
{
    std::unique_ptr<DeviceTransaction> t = build(TWO_WORDS);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->isRead());
    EXPECT_EQ(t->slaveAddress(), 7);
    EXPECT_EQ(t->address(), 0x3010);
    EXPECT_EQ(t->sizeRequested(), 16);
    EXPECT_EQ(t->priority(), 10u);
    EXPECT_EQ(t->childCount(), 0u);
    // Every item of the block, in register order, repeats kept; the entry's
    // own id drops once from the incidental list.
    EXPECT_EQ(t->getProperties(), (Ids{STRADDLE, TWO_WORDS, TWO_WORDS, NEIGHBOUR}));
    EXPECT_EQ(t->getIncidentalProperties(), (Ids{STRADDLE, TWO_WORDS, NEIGHBOUR}));
}

TEST_F(DeviceReadTransaction, DistantRegistersBecomeAParentAndAChild)
{
    std::unique_ptr<DeviceTransaction> t = build(SPLIT);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->address(), 0x3000);
    EXPECT_EQ(t->sizeRequested(), 16);
    ASSERT_EQ(t->childCount(), 1u);
    DeviceTransaction* child = t->child(0);
    EXPECT_EQ(child->address(), 0x3020);
    EXPECT_EQ(child->sizeRequested(), 16);
    EXPECT_EQ(child->getProperties(), (Ids{SPLIT}));
    EXPECT_EQ(child->getIncidentalProperties(), (Ids{FAR}));
    // The parent's primaries cover both replies.
    EXPECT_EQ(t->getProperties(), (Ids{SPLIT, STRADDLE, SPLIT, FAR}));
    EXPECT_EQ(t->getIncidentalProperties(), (Ids{STRADDLE}));
}

TEST_F(DeviceReadTransaction, GroupAcrossABlockEdgeStartsAtItsFirstRegister)
{
    std::unique_ptr<DeviceTransaction> t = build(STRADDLE);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->address(), 0x300F);
    EXPECT_EQ(t->sizeRequested(), 16);
    EXPECT_EQ(t->childCount(), 0u);
}

TEST_F(DeviceReadTransaction, PriorityAndSmallSegments)
{
    std::unique_ptr<DeviceTransaction> t = build(PRIORITY15);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->priority(), 15u);
    EXPECT_EQ(t->address(), 0x1000);

    t = build(SMALL_SEG);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->address(), 0x1F32) << "a six-register block need not start at the segment";
    EXPECT_EQ(t->sizeRequested(), 4);
}

TEST_F(DeviceReadTransaction, OwnRegistersAloneInTheBlock)
{
    std::unique_ptr<DeviceTransaction> t = build(ALONE);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getProperties(), (Ids{ALONE, ALONE}));
    EXPECT_EQ(t->getIncidentalProperties(), (Ids{ALONE}));
}

TEST_F(DeviceReadTransaction, NoPoolGivesNoTransaction)
{
    EXPECT_FALSE(build(TWO_WORDS, 1));
    EXPECT_FALSE(build(TWO_WORDS, 7));
}

}  // namespace
