// Raw register access through the get and set of a session: single words,
// blocks of words with their ages (cut at the register's own segment end,
// never wrapping past register 0xFFFF), refreshes in blocks of 16, writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

typedef std::vector<unsigned char> Bytes;

constexpr unsigned ANY = 0x70;    // any id of the table serves a raw request
constexpr unsigned SHARED = 0x71; // 0x2041, cached
constexpr uint32_t kUntouched = 0xDEADBEEF;

void rows(PropertyTable& t)
{
    addTestRow(t, ANY, RO)->addAddress(t.segment(SEG_1000, 0), 0x1004, 0xFFFF);
    addTestRow(t, SHARED, RW)->addAddress(t.segment(SEG_2000, 0), 0x2041, 0xFFFF);
}

unsigned aspectOf(unsigned reg)
{
    return ASP_RawRegister | reg;
}

class DeviceRaw : public ::testing::Test {
protected:
    DeviceRaw() : rig(rows) { entries.assign(1100, kUntouched); }

    // A block request over the first `capacity` bytes of `entries`.
    unsigned block(unsigned reg, unsigned capacity, GetSetDevicePropertyFlags flags = 0)
    {
        VelorVariant v = makeVariant(VVT_BUFFER, capacity, reinterpret_cast<uintptr_t>(entries.data()));
        unsigned r = rig.device().getPropertyAspect(ANY, aspectOf(reg), &v, flags);
        EXPECT_EQ(v.type, VVT_BUFFER) << "the type word is left alone";
        return r;
    }
    unsigned single(unsigned reg, VelorVariant& v, GetSetDevicePropertyFlags flags = 0)
    {
        v = varU8(0);
        return rig.device().getPropertyAspect(ANY, aspectOf(reg), &v, flags);
    }
    // Stores words as a finished read would.
    void stored(unsigned short start, const std::vector<unsigned short>& words)
    {
        rig.setRegisters(start, words);
        TakenTransactions t;
        t.list().push_back(new DeviceTransaction(DeviceTransaction::Read, rig.slave(), start,
                                                 static_cast<unsigned short>(words.size())));
        rig.answer(t[0]);
        rig.finish(t);
        rig.poll();
    }
    struct Queued {
        bool read;
        unsigned short start;
        unsigned short count;
        Bytes data;
        bool operator==(const Queued& o) const
        {
            return read == o.read && start == o.start && count == o.count && data == o.data;
        }
    };
    std::vector<Queued> queued()
    {
        TakenTransactions t = rig.takePending();
        std::vector<Queued> out;
        for (auto it = t.list().rbegin(); it != t.list().rend(); ++it) {
            EXPECT_TRUE((*it)->getAllProperties().empty()) << "raw transactions carry no property";
            EXPECT_EQ((*it)->priority(), 10u);
            out.push_back(Queued{(*it)->isRead(), (*it)->address(), (*it)->sizeRequested(), (*it)->payloadData()});
        }
        return out;
    }

    SessionRig rig;
    std::vector<uint32_t> entries;
};

TEST_F(DeviceRaw, SingleWordIsTheStoredWordAndARefreshKeepsItUntilTheNewReadArrives)
{
    VelorVariant v;
    EXPECT_EQ(single(0x2041, v), 0u);
    EXPECT_EQ(v.type, VVT_UINT16);
    EXPECT_EQ(kzw_low_word(&v), 0xFFFFu) << "beyond the end of the store";

    stored(0x2040, {0, 0x1234});
    EXPECT_EQ(single(0x2041, v), 0u);
    EXPECT_EQ(kzw_low_word(&v), 0x1234u);

    EXPECT_EQ(single(0x2041, v, GSDP_REFRESH), 0u);
    EXPECT_EQ(v.type, VVT_UINT8) << "a refresh writes nothing into the value";
    EXPECT_EQ(queued(), (std::vector<Queued>{{true, 0x2041, 1, {}}}));
    EXPECT_EQ(single(0x2041, v), 0u);
    EXPECT_EQ(kzw_low_word(&v), 0x1234u) << "an invalidated word keeps its value";
    block(0x2041, 4);
    EXPECT_EQ(entries[0], 0xFFFF1234u);
}

TEST_F(DeviceRaw, BlockEntriesCarryWordAndAge)
{
    stored(0x2040, {0x0001, 0x0002, 0x0003});
    rig.clock().advance(70);
    stored(0x2042, {0x0033});
    rig.device().clearPropertyCache(SHARED);  // invalidates 0x2041
    rig.clock().advance(2);
    EXPECT_EQ(block(0x203F, 24), 24u);
    EXPECT_EQ(entries[0], 0xFFFF0000u) << "a record grown but never stored";
    EXPECT_EQ(entries[1], 0xFFFE0001u) << "72 s old: more than 65534 ms";
    EXPECT_EQ(entries[2], 0xFFFF0002u) << "invalid: last value, age 0xFFFF";
    EXPECT_EQ(entries[3], (2000u << 16) | 0x0033u);
    EXPECT_EQ(entries[4], 0xFFFFFFFFu) << "beyond the end of the store";
    EXPECT_EQ(entries[5], 0xFFFFFFFFu);
    EXPECT_EQ(entries[6], kUntouched);
}

TEST_F(DeviceRaw, AWordStampedAfterTheClockWentBackIsValidAndOld)
{
    // A negative age is a valid word all the same: only "never read or
    // invalid" carries 0xFFFF.
    stored(0x2040, {0x0007});
    rig.clock().advance(-5);
    EXPECT_EQ(block(0x2040, 4), 4u);
    EXPECT_EQ(entries[0], 0xFFFE0007u);
}

TEST_F(DeviceRaw, BlockIsCutAtTheEndOfItsOwnSegmentOnly)
{
    stored(0x5000, {1, 2, 3, 4, 5});
    EXPECT_EQ(block(0x5000, 40), 40u) << "the count is that of the buffer";
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(entries[i] & 0xFFFF, i + 1);
    for (unsigned i = 5; i < 10; ++i)
        EXPECT_EQ(entries[i], kUntouched) << "entry " << i << " lies past the segment";

    // A register in the gap after the 16 registers of 0x1000 belongs to no
    // segment: nothing cuts it short.
    stored(0x1018, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
    EXPECT_EQ(block(0x1018, 40), 40u);
    for (unsigned i = 0; i < 10; ++i)
        EXPECT_EQ(entries[i], 7u) << "entry " << i;
}

TEST_F(DeviceRaw, BlockNeverWrapsPastTheLastRegister)
{
    stored(0xFFFE, {0xAAAA, 0xBBBB});
    EXPECT_EQ(block(0xFFFE, 40), 40u);
    EXPECT_EQ(entries[0], 0xAAAAu);
    EXPECT_EQ(entries[1], 0xBBBBu);
    EXPECT_EQ(entries[2], kUntouched) << "no wrap onto register 0";

    EXPECT_EQ(block(0xFFF4, 40, GSDP_REFRESH), 40u);
    EXPECT_EQ(queued(), (std::vector<Queued>{{true, 0xFFF4, 10, {}}})) << "one read, and the loop ends";
}

TEST_F(DeviceRaw, BlockSizesAndRefreshInBlocksOfSixteen)
{
    // Past the last segment nothing cuts the block but its limit.
    EXPECT_EQ(block(0x6000, 8192), 4096u) << "at most 1024 registers";
    EXPECT_EQ(entries[1023], 0xFFFFFFFFu);
    EXPECT_EQ(entries[1024], kUntouched);
    entries.assign(1100, kUntouched);
    EXPECT_EQ(block(0x2000, 8192), 4096u) << "the settings segment has 512 registers";
    EXPECT_EQ(entries[511], 0xFFFFFFFFu);
    EXPECT_EQ(entries[512], kUntouched);
    EXPECT_EQ(block(0x2000, 3), 0u) << "no room for one entry";

    stored(0x2000, {9});
    EXPECT_EQ(block(0x2000, 160, GSDP_REFRESH), 160u);
    EXPECT_EQ(queued(),
              (std::vector<Queued>{{true, 0x2000, 16, {}}, {true, 0x2010, 16, {}}, {true, 0x2020, 8, {}}}));
    VelorVariant v;
    single(0x2000, v);
    EXPECT_EQ(block(0x2000, 4), 4u);
    EXPECT_EQ(entries[0] >> 16, 0u) << "a block refresh invalidates nothing";

    VelorVariant nowhere = makeVariant(VVT_BUFFER, 16, 0);
    EXPECT_EQ(rig.device().getPropertyAspect(ANY, aspectOf(0x2000), &nowhere, 0), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(rig.device().getPropertyAspect(0x9999, aspectOf(0x2000), &v, 0), VELOR_E_UNKNOWN_PROPERTY);
}

TEST_F(DeviceRaw, WriteQueuesOneWordAndInvalidatesOnlyThatRegister)
{
    stored(0x2040, {1, 2, 3});
    VelorVariant cachedValue = {};
    ASSERT_GE(static_cast<int>(rig.get(SHARED, cachedValue)), 0);

    VelorVariant v = varI16(-1);
    EXPECT_EQ(rig.device().setPropertyAspect(ANY, aspectOf(0x2041), &v, GSDP_RAW_WRITE), 0u);
    EXPECT_EQ(queued(), (std::vector<Queued>{{false, 0x2041, 1, {0xFF, 0xFF}}})) << "no read-back";
    EXPECT_EQ(block(0x2040, 12), 12u);
    EXPECT_EQ(entries[0] >> 16, 0u);
    EXPECT_EQ(entries[1], 0xFFFF0002u) << "nothing serves the old word; the new one is not stored";
    EXPECT_EQ(entries[2] >> 16, 0u);
    EXPECT_NE(rig.device().determineAge(SHARED, 0), 0xFFFFFFFFu) << "cached values stay";

    VelorVariant blockValue = makeVariant(VVT_BUFFER, 8, 0);
    EXPECT_EQ(rig.device().setPropertyAspect(ANY, aspectOf(0x2042), &blockValue, GSDP_RAW_WRITE), 0u);
    EXPECT_EQ(queued(), (std::vector<Queued>{{false, 0x2042, 1, {}}})) << "a block value has no data";
}

TEST_F(DeviceRaw, WrittenWordOfEachKindOfValue)
{
    struct Case {
        VelorVariant value;
        unsigned short word;
    };
    const Case cases[] = {
        {varU16(0xBEEF), 0xBEEF},
        {varU8(0xFF), 0x00FF},
        {varI8(-2), 0xFFFE},
        {varI32(0x12345678), 0x5678},
        {makeVariant(VVT_INTEGER | VVT_SIGNED | VVT_SIZE8, 0x1234, 0), 0x0000},
        {varU32(0xCAFE1234), 0x1234},
        {makeVariant(VVT_INTEGER | VVT_SIZE8, 0x00011234, 7), 0x1234},
        {varF32(12.7f), 12},
        {varF32(-1.5f), 0xFFFF},
        {varF32(3e9f), 0x0000},  // beyond 32 bits: the 32-bit conversion's indefinite value
        {varClock(0x00020003), 0x0003},
        {makeVariant(VVT_ENUM32, 0x00010005, 0), 0x0005},
    };
    for (const Case& c : cases) {
        VelorVariant v = c.value;
        EXPECT_EQ(rig.device().setPropertyAspect(ANY, aspectOf(0x2041), &v, GSDP_RAW_WRITE), 0u);
        const std::vector<Queued> q = queued();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].data, (Bytes{static_cast<unsigned char>(c.word >> 8), static_cast<unsigned char>(c.word)}))
            << "type 0x" << std::hex << c.value.type;
    }
    for (float bad : {std::nanf(""), INFINITY, 1e20f}) {
        VelorVariant v = varF32(bad);
        EXPECT_EQ(rig.device().setPropertyAspect(ANY, aspectOf(0x2041), &v, GSDP_RAW_WRITE), VELOR_E_CONVERSION);
        EXPECT_TRUE(queued().empty());
    }
}

}  // namespace
