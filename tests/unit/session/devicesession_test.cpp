// The session object: names and options, the slave address, the property
// and aspect lists, and what the device interface does with bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostpolling.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "scriptedlink.h"
#include "sessionrig.h"
#include "velorresultcodes.h"

namespace {

// Thirteen rows in all: ids 0x70 to 0x7B, read-only, on consecutive registers 0x1000 to 0x100B,
// and 0x90, write-only, with no address. The list tests below depend on this total and on the ids
// starting at 0x70.
void rows(PropertyTable& t)
{
    const DataSegment* live = t.segment(SEG_1000, 0);
    for (unsigned id = 0x70; id < 0x70 + 12; ++id)
        addTestRow(t, id, RO)->addAddress(live, static_cast<unsigned short>(0x1000 + id - 0x70), 0xFFFF);
    addTestRow(t, 0x90, WO);
}

// Constructing a u16string from a null pointer is undefined, so null becomes a visible text that
// makes a comparison fail readably.
std::u16string text(const char16_t* s)
{
    return s != nullptr ? std::u16string(s) : std::u16string(u"<null>");
}

TEST(DeviceSession, SlaveAddressIsTheLeadingDecimalNumber)
{
    // Leading blanks are skipped and trailing letters ignored; no number, an empty string or null
    // gives 0. The result keeps only the low 16 bits: 70000 becomes 4464 and -1 becomes 0xFFFF.
    struct Case {
        const char16_t* options;
        unsigned short slave;
    } cases[] = {
        {u"17", 17}, {u" 17abc", 17}, {u"abc", 0}, {u"", 0}, {u"70000", 70000 & 0xFFFF}, {u"-1", 0xFFFF}, {nullptr, 0},
    };
    for (const Case& c : cases) {
        PendingQueueProbe handler;
        NorbDevice d(&handler, u"n", c.options, 0, rows);
        EXPECT_EQ(d.getSlaveAddress(), c.slave) << std::string(text(c.options).begin(), text(c.options).end());
    }
}

TEST(DeviceSession, NamesAreCutToThirtyCharacters)
{
    PendingQueueProbe handler;
    const std::u16string forty(40, u'n');
    NorbDevice d(&handler, forty.c_str(), nullptr, 0x5A5A, rows);
    EXPECT_EQ(text(d.getDeviceName()), std::u16string(30, u'n'));
    // Null options read back as an empty string, not as a null pointer.
    EXPECT_EQ(text(d.getProtoOptions()), u"");
    EXPECT_EQ(d.getCreationFlags(), 0x5A5Au) << "kept as given, no bit interpreted";
    EXPECT_EQ(d.getParentProtocol(), &handler);

    d.setDeviceName(u"controller", 5);
    EXPECT_EQ(text(d.getDeviceName()), u"contr");
    // A null name is ignored whatever its length, so the earlier name stays.
    d.setDeviceName(nullptr, 5);
    EXPECT_EQ(text(d.getDeviceName()), u"contr");
    // A name without terminator is read no further than the length given.
    const char16_t unterminated[3] = {u'a', u'b', u'c'};
    d.setDeviceName(unterminated, 3);
    EXPECT_EQ(text(d.getDeviceName()), u"abc");
}

TEST(DeviceSession, PropertyAndAspectLists)
{
    SessionRig rig(rows);
    NorbDevice& d = rig.device();
    unsigned count = 0;
    EXPECT_EQ(d.getNumProperties(&count), 0u);
    EXPECT_EQ(count, 13u);
    EXPECT_EQ(d.getNumProperties(nullptr), VELOR_E_INVALID_ARGUMENT);

    // 0xEE marks slots the call must leave alone; 20 slots are more than the 13 ids.
    std::vector<unsigned> ids(20, 0xEE);
    // A short array gets the first ids, and the result is the number written, not the total: 10
    // slots end with 0x79 at index 9, and index 10 keeps its marker.
    EXPECT_EQ(d.getPropertyList(ids.data(), 10), 10u);
    EXPECT_EQ(ids[0], 0x70u);
    EXPECT_EQ(ids[9], 0x79u);
    EXPECT_EQ(ids[10], 0xEEu);
    EXPECT_EQ(d.getPropertyList(ids.data(), 20), 13u);
    EXPECT_EQ(ids[13], 0xEEu);
    EXPECT_EQ(d.getPropertyList(nullptr, 10), 0u);

    std::vector<unsigned> aspects(8, 0xEE);
    // The same cut applies to aspects: 3 of the 7 are written. With room for 8, the last slot
    // still holds its marker.
    EXPECT_EQ(d.getAspectList(0x70, aspects.data(), 3), 3u);
    EXPECT_EQ(aspects, (std::vector<unsigned>{1, 2, 23, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(d.getAspectList(0x70, aspects.data(), 8), 7u);
    EXPECT_EQ(aspects.back(), 0xEEu);
    EXPECT_EQ(d.getAspectList(0x999, aspects.data(), 8), VELOR_E_UNKNOWN_PROPERTY);
    EXPECT_EQ(d.getAspectList(0x70, nullptr, 8), VELOR_E_INVALID_ARGUMENT);
    // A null array is an error only when the capacity claims room in it; with capacity 0 nothing
    // would be written, and the count is 0.
    EXPECT_EQ(d.getAspectList(0x70, nullptr, 0), 0u);

    // A value no call here produces, to show that a failed lookup leaves the output untouched.
    count = 99;
    EXPECT_EQ(d.getNumAspects(0x999, &count), VELOR_E_UNKNOWN_PROPERTY);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(d.getNumAspects(0x70, &count), 0u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(d.getNumAspects(0x70, nullptr), VELOR_E_INVALID_ARGUMENT);
}

// Whatever ids, aspects, flags and value forms a host passes, the device
// writes only into the value it was given and into buffers within their
// stated capacity (AddressSanitizer watches the rest).
TEST(DeviceSession, NothingOutsideTheCallersArraysIsTouched)
{
    SessionRig rig(rows);
    NorbDevice& d = rig.device();
    // First and last readable row, the write-only row, and three ids without a row.
    const unsigned ids[] = {0, 0x70, 0x7B, 0x90, 0x999, 0xFFFFFFFF};
    const unsigned aspects[] = {0, 1, 2, 17, 18, 19, 22, 23, 25, 26, 0x10000000, 0x10001000, 0xFFFFFFFF};
    const GetSetDevicePropertyFlags flags[] = {0, 1, 2, 3, 4, 0x10, 0xFFFFFFFF};
    // The guard bytes lie on both sides of the value inside one object, so a write just outside it
    // changes a byte the test can check.
    struct Guarded {
        unsigned char before[16];
        VelorVariant value;
        unsigned char after[16];
    };
    for (unsigned id : ids)
        for (unsigned aspect : aspects)
            for (GetSetDevicePropertyFlags f : flags)
                for (unsigned capacity : {0u, 1u, 3u, 64u}) {
                    // Rebuilt for each of the 6 * 13 * 7 * 4 = 2184 combinations, so no call sees
                    // leftovers of an earlier one.
                    Guarded g;
                    std::memset(&g, 0xA5, sizeof(g));
                    // Eight real bytes beyond the stated capacity: a small overrun lands in them
                    // and is found by comparison, even at capacity 0.
                    std::vector<unsigned char> buffer(capacity + 8, 0xA5);
                    kzw_set_words(&g.value, VVT_BUFFER, capacity, 0);
                    void* p = buffer.data();
                    // Puts the buffer's address over the zero pointer word just set, at bytes 4 to
                    // 7 of the value; four bytes hold a whole pointer where pointers are 32 bits
                    // wide.
                    std::memcpy(&g.value.value.bytes[4], &p, 4);
                    // Results are ignored, since only memory matters here. The set receives
                    // whatever the get left in the value.
                    d.getPropertyAspect(id, aspect, &g.value, f);
                    d.setPropertyAspect(id, aspect, &g.value, f);
                    for (unsigned char c : g.before)
                        ASSERT_EQ(c, 0xA5);
                    for (unsigned char c : g.after)
                        ASSERT_EQ(c, 0xA5);
                    // Starts at the capacity because bytes below it may legitimately change.
                    for (size_t i = capacity; i < buffer.size(); ++i)
                        ASSERT_EQ(buffer[i], 0xA5) << "id " << id << " aspect " << aspect << " capacity " << capacity;
                    // A buffer value whose pointer is null.
                    kzw_set_words(&g.value, VVT_BUFFER, capacity, 0);
                    // The value is set up again first, as the calls above may have changed it.
                    // Nothing is asserted: following the null pointer would crash the test.
                    d.getPropertyAspect(id, aspect, &g.value, f);
                }
    // The list functions with capacities of 0 and null arrays.
    unsigned one = 0xEE;
    for (unsigned id : ids) {
        // The id is checked even when there is no room: known ids give 0, the others an error.
        EXPECT_EQ(d.getAspectList(id, &one, 0), (id == 0x70 || id == 0x7B || id == 0x90) ? 0u : VELOR_E_UNKNOWN_PROPERTY)
            << id;
        d.getNumAspects(id, nullptr);
        d.clearPropertyCache(id);
    }
    EXPECT_EQ(one, 0xEEu);
    EXPECT_EQ(d.getPropertyList(&one, 0), 0u);
    EXPECT_EQ(one, 0xEEu);
    EXPECT_EQ(d.getPropertyAspect(0x70, 1, nullptr, 0), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(d.setPropertyAspect(0x70, 1, nullptr, 0), VELOR_E_INVALID_ARGUMENT);
}

}  // namespace
