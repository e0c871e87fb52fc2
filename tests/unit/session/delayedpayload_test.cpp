// Building write transactions and their data: runs of a pool, words to
// bytes, and the two payload builders that make a write's data at send time
// (merging into the present word, or copying another segment's words),
// including the record of what earlier writes sent.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "norbdelayedpayload.h"
#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "propertyaddress.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "velorresultcodes.h"

namespace {

typedef std::vector<unsigned> Ids;
typedef std::vector<unsigned char> Bytes;

constexpr unsigned RUNS = 0x50;      // 0x2010, 0x2011, 0x2013 in that order: two runs
constexpr unsigned NEIGHBOUR = 0x51; // 0x2011 too, and 0x2013
constexpr unsigned NIBBLE = 0x52;    // 0x2041 bits 4 to 7, copy 0x3041
constexpr unsigned LOWNIBBLE = 0x53; // 0x2041 bits 0 to 3, copy 0x3041
constexpr unsigned DOWNWARD = 0x54;  // 0x2021 then 0x2020 (constructor order)

void rows(PropertyTable& t)
{
    const DataSegment* first = t.segment(SEG_2000, 0);
    const DataSegment* second = t.segment(SEG_3000, 0);
    addTestRow(t, RUNS, RW, VVT_UINT32)->addAddress(first, 0x2010, 0x000F, 0x2011, 0x00FF, 0x2013, 0x00FF);
    addTestRow(t, NEIGHBOUR, RO)->addAddress(first, 0x2011, 0xFF00, 0x2013, 0xFF00);
    addTestRow(t, NIBBLE, RW)->addAddress(first, 0x2041, 0x00F0).addAddress(second, 0x3041, 0x00F0);
    addTestRow(t, LOWNIBBLE, RW)->addAddress(first, 0x2041, 0x000F).addAddress(second, 0x3041, 0x000F);
    addTestRow(t, DOWNWARD, RW)->addAddress(first, 0x2021, 0x00FF, 0x2020, 0x00FF);
}

class DelayedPayload : public ::testing::Test {
protected:
    DelayedPayload() : rig(rows) {}
    PropertyEntry* entry(unsigned id) { return rig.device().propertyTable()->findEntry(id); }
    const DataSegment* segment(SegmentCode code) { return rig.device().propertyTable()->segment(code, 0); }
    // Reads the property's pool through the session, answered from the image.
    void read(unsigned id, unsigned pool)
    {
        rig.handler().addTransaction(rig.device().buildTransaction(entry(id), pool), false);
        rig.serveAll();
    }
    // A write as the worker sends it: request built, then confirmed.
    std::unique_ptr<DeviceTransaction> sentWrite(unsigned short reg, const std::vector<unsigned short>& words)
    {
        std::unique_ptr<DeviceTransaction> t(new DeviceTransaction(DeviceTransaction::Write, 1, reg,
                                                                   static_cast<unsigned short>(words.size())));
        t->setPayloadData(convertVecToBytes(words));
        EXPECT_EQ(t->buildPacketData(), 0u);
        t->setErrorCode(0);
        return t;
    }

    SessionRig rig;
};

TEST(DelayedPayloadBytes, HighByteFirstInWordOrder)
{
    EXPECT_EQ(convertVecToBytes({0x1234, 0x00FF}), (Bytes{0x12, 0x34, 0x00, 0xFF}));
    EXPECT_TRUE(convertVecToBytes({}).empty());
    EXPECT_EQ(convertVecToWords(convertVecToBytes({0xBEEF, 1})), (std::vector<unsigned short>{0xBEEF, 1}));
}

TEST_F(DelayedPayload, PoolSplitIntoRunsGivesAParentAndAChildWithTheWordsInListOrder)
{
    std::unique_ptr<DeviceTransaction> t(rig.device().buildWriteTransaction(entry(RUNS), {0xA, 0xB, 0xC}, 0));
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->isRead());
    EXPECT_EQ(t->address(), 0x2010);
    EXPECT_EQ(t->sizeRequested(), 2) << "a write covers exactly the pool's registers, never widened";
    EXPECT_EQ(t->payloadData(), (Bytes{0, 0xA, 0, 0xB}));
    EXPECT_EQ(t->priority(), 10u);
    ASSERT_EQ(t->childCount(), 1u);
    DeviceTransaction* c = t->child(0);
    EXPECT_FALSE(c->isRead());
    EXPECT_EQ(c->address(), 0x2013);
    EXPECT_EQ(c->sizeRequested(), 1);
    EXPECT_EQ(c->payloadData(), (Bytes{0, 0xC}));
    EXPECT_EQ(c->getProperties(), (Ids{RUNS}));
    EXPECT_EQ(c->getIncidentalProperties(), (Ids{NEIGHBOUR}));
    // The parent serves every property of both runs.
    EXPECT_EQ(t->getProperties(), (Ids{RUNS, RUNS, NEIGHBOUR, RUNS, NEIGHBOUR}));
    EXPECT_EQ(t->getIncidentalProperties(), (Ids{RUNS, NEIGHBOUR}));
}

TEST_F(DelayedPayload, WordsRunningOutLeaveLaterRegistersWithoutDataAndAMissingPoolGivesNothing)
{
    std::unique_ptr<DeviceTransaction> t(rig.device().buildWriteTransaction(entry(RUNS), {}, 0));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->payloadData().empty());
    EXPECT_TRUE(t->child(0)->payloadData().empty());
    t.reset(rig.device().buildWriteTransaction(entry(RUNS), {0xA}, 0));
    EXPECT_EQ(t->payloadData(), (Bytes{0, 0xA}));
    EXPECT_TRUE(t->child(0)->payloadData().empty());
    EXPECT_EQ(rig.device().buildWriteTransaction(entry(RUNS), {1}, 1), nullptr);
}

TEST_F(DelayedPayload, PoolGivenFromTheTopDownHandsItsFirstWordToTheLowestRegister)
{
    std::unique_ptr<DeviceTransaction> t(rig.device().buildWriteTransaction(entry(DOWNWARD), {0x11, 0x22}, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->address(), 0x2020);
    EXPECT_EQ(t->sizeRequested(), 2);
    EXPECT_EQ(t->payloadData(), (Bytes{0, 0x11, 0, 0x22}));
    EXPECT_EQ(t->childCount(), 0u);
}

TEST_F(DelayedPayload, MergerPutsTheNewBitsIntoThePresentWordAtSendTime)
{
    // Made when its write is queued, before the read queued for it.
    NorbDelayedPayloadMerger merger(&rig.device(), entry(NIBBLE), segment(SEG_2000), 5);
    rig.setRegisters(0x2041, {0x1234});
    read(NIBBLE, 0);
    EXPECT_EQ(merger.buildPayload(), Bytes({0x12, 0x54}));

    // Asked again for a second attempt, it takes the word of that moment.
    rig.setRegisters(0x2041, {0xABCD});
    read(NIBBLE, 0);
    EXPECT_EQ(merger.buildPayload(), Bytes({0xAB, 0x5D}));
}

TEST_F(DelayedPayload, MergerWithoutAPresentWordGivesNoPayloadRatherThanZeroedNeighbours)
{
    NorbDelayedPayloadMerger merger(&rig.device(), entry(NIBBLE), segment(SEG_2000), 5);
    EXPECT_FALSE(merger.buildPayload().has_value()) << "register never read";

    rig.setRegisters(0x2041, {0x1234});
    read(NIBBLE, 0);
    rig.device().clearPropertyCache(LOWNIBBLE);  // invalidates the shared register
    EXPECT_FALSE(merger.buildPayload().has_value()) << "register invalidated";

    // A word read before the merger was made may be one the controller no
    // longer holds.
    read(NIBBLE, 0);
    NorbDelayedPayloadMerger later(&rig.device(), entry(NIBBLE), segment(SEG_2000), 5);
    EXPECT_FALSE(later.buildPayload().has_value()) << "register read only before";
    EXPECT_EQ(merger.buildPayload(), Bytes({0x12, 0x54})) << "read after the first merger was made";

    // The transaction refuses to make a request without its data.
    DeviceTransaction write(DeviceTransaction::Write, 1, 0x2041, 1);
    write.setPayloadBuilder(new NorbDelayedPayloadMerger(&rig.device(), entry(NIBBLE), segment(SEG_2000), 5));
    EXPECT_EQ(write.buildPacketData(), VELOR_E_NO_SOURCE);
    EXPECT_TRUE(write.packetData().empty());
}

TEST_F(DelayedPayload, MergerBuildsOnWhatTheLastWriteSentUntilTheRegisterIsReadAgain)
{
    NorbDelayedPayloadMerger merger(&rig.device(), entry(NIBBLE), segment(SEG_3000), 5);
    rig.setRegisters(0x3041, {0x1200});
    read(NIBBLE, 1);
    // An earlier merge of the low nibble went out and was confirmed, after
    // the read above: the segment memory does not know of it yet.
    rig.device().noteWrittenWords(sentWrite(0x3041, {0x1207}).get());
    EXPECT_EQ(merger.buildPayload(), Bytes({0x12, 0x57})) << "the first write's nibble is kept";

    unsigned short w = 0;
    rig.device().forgetWrittenWords(0x3040, 16);
    ASSERT_TRUE(rig.device().presentWordSince(0x3041, 0, w));
    EXPECT_EQ(w, 0x1200) << "a stored read replaces the record";

    // A write that failed, or a read, records nothing.
    std::unique_ptr<DeviceTransaction> failed = sentWrite(0x3041, {0xFFFF});
    failed->setErrorCode(VELOR_E_TIMEOUT);
    rig.device().noteWrittenWords(failed.get());
    ASSERT_TRUE(rig.device().presentWordSince(0x3041, 0, w));
    EXPECT_EQ(w, 0x1200);
    rig.device().clearPropertyCache(NIBBLE);
    EXPECT_FALSE(rig.device().presentWordSince(0x3041, 0, w));
}

TEST_F(DelayedPayload, RecordOfAWriteBeforeTheMergerWasMadeIsNotBuiltOn)
{
    rig.setRegisters(0x3041, {0x1200});
    read(NIBBLE, 1);
    rig.device().noteWrittenWords(sentWrite(0x3041, {0x1207}).get());
    const WordArrival since = rig.device().latestWordArrival();
    unsigned short w = 0;
    EXPECT_FALSE(rig.device().presentWordSince(0x3041, since, w)) << "written before";
    rig.device().noteWrittenWords(sentWrite(0x3041, {0x1209}).get());
    ASSERT_TRUE(rig.device().presentWordSince(0x3041, since, w));
    EXPECT_EQ(w, 0x1209) << "written after";
}

TEST_F(DelayedPayload, RecordTakesEachConfirmedExchangeOfAWriteTreeOnItsOwn)
{
    std::unique_ptr<DeviceTransaction> t(rig.device().buildWriteTransaction(entry(RUNS), {0xA, 0xB, 0xC}, 0));
    ASSERT_EQ(t->child(0)->buildPacketData(), 0u);
    t->child(0)->setErrorCode(0);
    ASSERT_EQ(t->buildPacketData(), 0u);
    t->setErrorCode(VELOR_E_TIMEOUT);  // the parent, sent last, got no answer
    rig.device().noteWrittenWords(t.get());
    unsigned short w = 0;
    ASSERT_TRUE(rig.device().presentWordSince(0x2013, 0, w));
    EXPECT_EQ(w, 0xC);
    EXPECT_FALSE(rig.device().presentWordSince(0x2010, 0, w));
}

TEST_F(DelayedPayload, CopierSendsTheOtherSegmentsWordsReadSinceOrNothing)
{
    rig.setRegisters(0x3041, {0x1111});
    read(NIBBLE, 1);
    NorbDelayedPayloadCopier copier(&rig.device(), entry(NIBBLE), segment(SEG_3000));
    EXPECT_FALSE(copier.buildPayload().has_value()) << "read only before the copier was made";

    rig.setRegisters(0x3041, {0x4321});
    read(NIBBLE, 1);
    EXPECT_EQ(copier.buildPayload(), Bytes({0x43, 0x21})) << "whole words are copied";
    rig.device().clearPropertyCache(NIBBLE);
    EXPECT_FALSE(copier.buildPayload().has_value()) << "register invalidated";
}

}  // namespace
