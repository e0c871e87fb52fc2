// Property entries: descriptive aspects, the two forms of the units label,
// read permissions, pools by segment and the planning of register ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datasegment.h"
#include "fakedevice.h"
#include "propertyaddress.h"
#include "propertyentry.h"
#include "varianthelpers.h"
#include "velorresultcodes.h"

namespace {

constexpr unsigned PROG = 0x20028;
constexpr unsigned SYSTEM_VOLTAGE = 0x20029;

// Serves only as the description function of an enumeration default. No test looks at its result.
int someDescription(unsigned, char16_t*, unsigned) { return 1; }

// Takes all four characters of the value's eight bytes, terminators included, so that a comparison
// also covers the padding behind a short label.
std::u16string inlineText(const VelorVariant& v)
{
    char16_t chars[4];
    std::memcpy(chars, &v.value.bytes[0], sizeof chars);
    return std::u16string(chars, 4);
}

TEST(PropertyEntry, ConstructorDefaults)
{
    const PropertyEntry e(0x100, TableUnits::none, RO, 0, 0xFF);
    EXPECT_EQ(e.property(), 0x100u);
    EXPECT_EQ(e.lifetime(), 864000000u);
    EXPECT_EQ(e.priority(), 10u);
    const VelorVariant d = e.defaultData();
    // The default's type is also the type in which the range limits are reported, so an entry that
    // never calls setDefaultData reports them as uint16.
    EXPECT_EQ(d.type, VVT_UINT16);
    EXPECT_EQ(kzw_low_word(&d), 0u);
    EXPECT_EQ(e.numAddressPools(), 0u);
    EXPECT_FALSE(e.scaling().isScalingRequired());
    EXPECT_EQ(e.getAspectCount(), 7u);
    // The numbers used throughout these tests: 2 is the units label, 17 the preferred type, 18 and
    // 19 the lower and upper limit, 22 the lifetime and 23 the access right. Aspect 1, the value,
    // is listed too, although getAspectValue refuses it.
    EXPECT_EQ(e.getAspectList(), (std::vector<unsigned>{1, 2, 23, 17, 22, 18, 19}));
}

TEST(PropertyEntry, AccessRightsDecideReadAndWrite)
{
    const struct {
        ReadPerm perm;
        bool readable, writable;
    } cases[] = {{RO, true, false}, {RW, true, true}, {WO, false, true}};
    for (const auto& c : cases) {
        const PropertyEntry e(1, TableUnits::none, c.perm, 0, 0);
        EXPECT_EQ(e.isReadAble(), c.readable) << c.perm;
        EXPECT_EQ(e.isWriteAble(), c.writable) << c.perm;
    }
}

TEST(PropertyEntry, SettersChainOnOneEntry)
{
    // Declared before the entry, because the pool refers to this segment by address and must not
    // outlast it.
    DataSegment s(0x2000, 0x200);
    PropertyEntry e(0x20016, TableUnits::Volt, RW, 0, 0);
    // Each setter has to return the entry itself. If one returned a copy, the calls after it would
    // change a temporary, and the checks on `e` below would fail.
    PropertyEntry& same = e.setLifetime(3000)
                              .setPriority(15)
                              .setRange(100, 125)
                              .setDefaultData(varU8(7))
                              .addAddress(&s, 0x2010, 0xFFFF)
                              .addDependsOnProperty(SYSTEM_VOLTAGE)
                              .addDependsOnProperty(SYSTEM_VOLTAGE)
                              .setReadPermHandler(new PROGDependentReadPerm());
    EXPECT_EQ(&same, &e);
    EXPECT_EQ(e.lifetime(), 3000u);
    EXPECT_EQ(e.priority(), 15u);
    EXPECT_EQ(e.rangeMin(), 100u);
    EXPECT_EQ(e.rangeMax(), 125u);
    EXPECT_EQ(e.defaultData().type, VVT_UINT8);
    EXPECT_EQ(e.numAddressPools(), 1u);
    EXPECT_NE(e.readPermHandler(), nullptr);
    // Depends-on keeps repeats, depending lists an id once.
    EXPECT_EQ(e.dependsOnProperties(), (std::vector<unsigned>{SYSTEM_VOLTAGE, SYSTEM_VOLTAGE}));
    e.addDependingProperty(0x3000A);
    e.addDependingProperty(0x3000A);
    e.addDependingProperty(0x40006);
    EXPECT_EQ(e.dependingProperties(), (std::vector<unsigned>{0x3000A, 0x40006}));
}

TEST(PropertyEntry, DescriptiveAspects)
{
    FakeDevice device;
    PropertyEntry e(0x100, TableUnits::none, RO, 0, 0xFF);
    e.setLifetime(1000000);

    VelorVariant v = makeVariant(0, 0);
    // The preferred type is not stored as a setting of its own: it is the type of the default
    // data, here the uint16 from the constructor. It is reported as an enumeration together with
    // the function that names it.
    EXPECT_EQ(e.getAspectValue(&device, 17, &v), 0u);
    EXPECT_EQ(v.type, VVT_ENUM32);
    EXPECT_EQ(kzw_low_word(&v), VVT_UINT16);
    EXPECT_EQ(kzw_enum_proc(&v), &VelorVariantDescription);

    // The lifetime is kept unsigned but handed out as a signed int32.
    EXPECT_EQ(e.getAspectValue(&device, 22, &v), 0u);
    EXPECT_EQ(v.type, VVT_INT32);
    EXPECT_EQ(kzw_low_word(&v), 1000000u);

    EXPECT_EQ(e.getAspectValue(&device, 23, &v), 0u);
    EXPECT_EQ(v.type, VVT_ENUM32);
    // Without a read permission handler the right given to the constructor is reported.
    EXPECT_EQ(kzw_low_word(&v), static_cast<unsigned>(RO));
    EXPECT_EQ(kzw_enum_proc(&v), &ReadPermEnumDescriptionFunc);

    // The value and every aspect the entry does not serve leave the value alone.
    for (unsigned aspect : {1u, 26u, 0x10001000u, 0u, 24u}) {
        // Type and content are both set to something recognizable, so that a partial write before
        // the error code would show.
        VelorVariant untouched = varU32(0xCAFE);
        EXPECT_EQ(e.getAspectValue(&device, aspect, &untouched), VELOR_E_UNKNOWN_ASPECT) << aspect;
        EXPECT_EQ(untouched.type, VVT_UINT32);
        EXPECT_EQ(kzw_low_word(&untouched), 0xCAFEu);
    }
    // None of the aspects asked above needs the device, as this entry has neither a permission
    // handler nor a scaling factor.
    EXPECT_TRUE(device.calls().empty());
}

TEST(PropertyEntry, UnitsLabelHeldInTheValue)
{
    const struct {
        TableUnits units;
        // The type is 0x40 plus the length of the text in bytes, without a terminator: "sec" has 3
        // characters of 2 bytes, which gives 0x46, and an empty label gives 0x40.
        VelorVariantType type;
        std::u16string chars;
    } cases[] = {
        {TableUnits::none, 0x40, std::u16string(4, u'\0')},
        {TableUnits::Volt, 0x48, u"Volt"},  // four characters: no terminator
        {TableUnits::hour, 0x48, u"hour"},
        {TableUnits::sec, 0x46, std::u16string(u"sec\0", 4)},
        {TableUnits::Ah, 0x44, std::u16string(u"Ah\0\0", 4)},
        {TableUnits::percent, 0x42, std::u16string(u"%\0\0\0", 4)},
        {TableUnits::degC, 0x44, std::u16string(u"\u00B0C\0\0", 4)},
    };
    for (const auto& c : cases) {
        const PropertyEntry e(1, c.units, RO, 0, 0);
        // All bits of the content are set beforehand, so the zeros expected behind a short label
        // must have been written by the call. "Ah" has to clear the last two characters, not just
        // leave them.
        VelorVariant v = makeVariant(0, 0xFFFFFFFF, 0xFFFFFFFF);
        // A null device will do here, since the label depends on the entry alone.
        EXPECT_EQ(e.getAspectValue(nullptr, 2, &v), 0u);
        EXPECT_EQ(v.type, c.type) << static_cast<unsigned>(c.units);
        EXPECT_EQ(inlineText(v), c.chars) << static_cast<unsigned>(c.units);
    }
}

TEST(PropertyEntry, UnitsLabelIntoTheCallersBufferIsCutToFit)
{
    const struct {
        TableUnits units;
        // Counted in bytes, not characters, and the terminator needs two of them. "hour" fits
        // exactly into 10. With 6 there is room for three characters, "ho" and the terminator, and
        // the odd byte of 7 adds nothing. With 2 only the terminator fits, and below that the
        // buffer is not touched.
        unsigned capacity;
        unsigned written;  // characters before the terminator; -1 for nothing at all
        std::u16string text;
    } cases[] = {
        {TableUnits::hour, 10, 4, u"hour"},
        {TableUnits::hour, 64, 4, u"hour"},
        {TableUnits::hour, 6, 2, u"ho"},
        {TableUnits::hour, 7, 2, u"ho"},
        {TableUnits::hour, 2, 0, u""},
        {TableUnits::hour, 1, unsigned(-1), u""},
        {TableUnits::hour, 0, unsigned(-1), u""},
        {TableUnits::none, 10, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        const PropertyEntry e(1, c.units, RO, 0, 0);
        // 32 characters are 64 bytes, just what the largest capacity in the table promises. A case
        // with more capacity needs a larger buffer.
        char16_t buffer[32];
        // The filler makes each character that the call writes visible, and also each one it must
        // leave alone.
        for (char16_t& ch : buffer)
            ch = u'#';
        // The caller's request travels in the value itself: the capacity in the first four bytes
        // and the buffer's address in the next four. This relies on pointers of 32 bits.
        VelorVariant v = makeVariant(VVT_BUFFER, c.capacity, 0);
        void* p = buffer;
        std::memcpy(&v.value.bytes[4], &p, 4);
        EXPECT_EQ(e.getAspectValue(nullptr, 2, &v), 0u);
        // The reported type is the same for each row, whether the text was whole, cut or not
        // written at all. The caller cannot learn from it that the label was shortened.
        EXPECT_EQ(v.type, VVT_BUFFER | 0x42u);
        if (c.written == unsigned(-1)) {
            EXPECT_EQ(buffer[0], u'#');
            continue;
        }
        EXPECT_EQ(std::u16string(buffer, c.written), c.text);
        EXPECT_EQ(buffer[c.written], u'\0');
        EXPECT_EQ(buffer[c.written + 1], u'#');  // nothing past the terminator
    }
}

TEST(PropertyEntry, UnitsLabelIntoANullBufferIsRefused)
{
    const PropertyEntry e(1, TableUnits::hour, RO, 0, 0);
    // The pointer half is zero while the capacity claims 10 bytes. The call has to refuse before
    // it changes the type, so that the value still reads as the caller's request.
    VelorVariant v = makeVariant(VVT_BUFFER, 10, 0);
    EXPECT_EQ(e.getAspectValue(nullptr, 2, &v), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(v.type, VVT_BUFFER);
    VelorVariant empty = makeVariant(VVT_BUFFER, 0, 0);  // no room, nothing to write
    EXPECT_EQ(e.getAspectValue(nullptr, 2, &empty), 0u);
}

TEST(PropertyEntry, ReadPermissionFollowsTheProgramPreset)
{
    FakeDevice device;
    PropertyEntry e(0x20016, TableUnits::Volt, RW, 100, 125);
    e.setReadPermHandler(new PROGDependentReadPerm());

    // Only a preset that comes to 4 after cutting toward zero opens the entry for writing, so 4.5
    // counts as well. The last row carries a 4 that is never given to the device: an unknown
    // preset must give RO.
    const struct {
        const char* name;
        bool known;
        VelorVariant prog;
        ReadPerm want;
    } cases[] = {
        {"user configured", true, varEnum(4, nullptr), RW},
        {"preset 0", true, varEnum(0, nullptr), RO},
        {"preset 3", true, varEnum(3, nullptr), RO},
        {"as float 4.5", true, varF32(4.5f), RW},
        {"not known", false, varU8(4), RO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.forget(PROG);
        if (c.known)
            device.setValue(PROG, c.prog);
        // Clearing the log for each row makes the check for exactly one read independent of the
        // rows before it.
        device.clearCalls();
        VelorVariant v = makeVariant(0, 0);
        EXPECT_EQ(e.getAspectValue(&device, 23, &v), 0u);
        EXPECT_EQ(kzw_low_word(&v), static_cast<unsigned>(c.want));
        ASSERT_EQ(device.calls().size(), 1u);
        EXPECT_EQ(device.calls()[0].property, PROG);
        EXPECT_EQ(device.calls()[0].flags, GSDP_CACHED_ONLY);
        EXPECT_TRUE(e.isWriteAble());  // the rule never changes the fixed right
    }
    // The generic rule returns its fixed right without asking the device, so it accepts null.
    EXPECT_EQ(GenericReadPerm(WO).getPermissions(nullptr), WO);
}

TEST(PropertyEntry, RangeLimitsInThePreferredType)
{
    const struct {
        const char* name;
        VelorVariant preferred;
        // Becomes the upper limit of the entry. The limit is cut to the width of the preferred
        // type: 0x1FF as uint8 leaves 0xFF and 0x12345 as uint16 leaves 0x2345. For the signed
        // types the low word holds the plain bits, so int8 0x80 is not extended.
        unsigned raw;
        VelorVariantType type;
        uint32_t value;
    } cases[] = {
        {"uint8 cuts", varU8(0), 0x1FF, VVT_UINT8, 0xFF},
        {"int8", varI8(0), 0x80, VVT_INT8, 0x80},
        {"uint16", varU16(0), 0x12345, VVT_UINT16, 0x2345},
        {"int16", varI16(0), 0x8000, VVT_INT16, 0x8000},
        {"uint32", varU32(0), 0xFFFFFFFF, VVT_UINT32, 0xFFFFFFFF},
        {"clock", varClock(0), 0xEF, VVT_CLOCK32, 0xEF},
        // An enumeration's limits arrive as numbers, never as the caller's input.
        {"enumeration", varEnum(5, someDescription), 4, VVT_UINT32, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PropertyEntry e(1, TableUnits::none, RO, 0, c.raw);
        e.setDefaultData(c.preferred);
        // Starts with a foreign number, so that a limit which was not written cannot pass for a
        // right one.
        VelorVariant v = varU32(0xCAFE);
        EXPECT_EQ(e.getAspectValue(nullptr, 19, &v), 0u);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(kzw_low_word(&v), c.value);
    }
}

TEST(PropertyEntry, FloatDefaultPassesTheCallersValueThroughTheChain)
{
    PropertyEntry e(1, TableUnits::none, RO, 5, 10);
    e.setDefaultData(varF32(0.0f));
    VelorVariant v = varU32(0xCAFE);
    const VelorVariant preferred = e.defaultData();
    // There is no float form of raw segment memory: the function returns false and writes nothing.
    // The aspect call still reports success, so the value holds what the caller put there, neither
    // 5 nor 10. Code that asks for limits of a float entry cannot rely on the result code alone.
    EXPECT_FALSE(interpretSegmentMemoryAsPreferredDataType(10, &preferred, &v));
    EXPECT_EQ(e.getAspectValue(nullptr, 18, &v), 0u);
    EXPECT_EQ(kzw_low_word(&v), 0xCAFEu);
}

TEST(PropertyEntry, RangeLimitsFollowTheSystemVoltage)
{
    FakeDevice device;
    // Shared factors are not owned by the entry's chain. Both are declared before the entry so
    // that they outlast it.
    ScalingVoltDependent volt;  // the table's shared factor
    ScalingDivider div10(10);
    PropertyEntry e(0x20016, TableUnits::Volt, RW, 100, 125);
    e.setDefaultData(varU16(0));
    e.scaling().addSharedFactor(&volt).addSharedFactor(&div10);

    // Not known yet: the limit is reported as failed, not as a raw number.
    VelorVariant v = makeVariant(0, 0);
    EXPECT_EQ(e.getAspectValue(&device, 18, &v), VELOR_E_CONVERSION);

    // Index 1 stands for a multiplier of 2. The raw limits go through both factors in order: 100 *
    // 2 / 10 = 20 and 125 * 2 / 10 = 25.
    device.setValue(SYSTEM_VOLTAGE, varEnum(1, nullptr));
    EXPECT_EQ(e.getAspectValue(&device, 18, &v), 0u);
    EXPECT_EQ(v.type, VVT_FLOAT32);
    EXPECT_EQ(kzw_float_value(&v), 20.0f);
    EXPECT_EQ(e.getAspectValue(&device, 19, &v), 0u);
    EXPECT_EQ(kzw_float_value(&v), 25.0f);
    // Asking for a limit must not put a read of the voltage in the queue.
    for (const FakeDevice::Call& c : device.calls())
        EXPECT_EQ(c.flags, GSDP_CACHED_ONLY);
}

// ---- Pools ----

TEST(PropertyEntry, PoolsBySegmentAndByCode)
{
    DataSegment s1000(0x1000, 16), s2000(0x2000, 0x200), s3000(0x3000, 0x200);
    PropertyEntry e(SYSTEM_VOLTAGE, TableUnits::none, RW, 0, 4);
    // The position of a pool is the order of the addAddress calls: 0 for the first segment, 1 for
    // the second.
    e.addAddress(&s1000, 0x1000, 0x0F).addAddress(&s2000, 0x205D, 0x0F);

    EXPECT_EQ(e.addressPool(SEG_1000, 0), 0u);
    EXPECT_EQ(e.addressPool(SEG_2000, 7), 1u);
    EXPECT_EQ(e.addressPool(SEG_3000, 0), 2u);  // none: the pool count
    // The pool count, 2, is one past the last valid position. Looking it up gives null, so the
    // result for a missing segment can be passed on without a check of its own.
    EXPECT_EQ(e.addressPool(2u), nullptr);
    EXPECT_EQ(e.addressPoolForSegment(&s2000), e.addressPool(1u));
    EXPECT_EQ(e.addressPoolForSegment(&s3000), nullptr);
    // A different segment object with the same start is not the same segment.
    DataSegment twin(0x2000, 0x200);
    // The lookup by object compares addresses, so a pool is found only through the very segment it
    // was added with.
    EXPECT_EQ(e.addressPoolForSegment(&twin), nullptr);
}

struct RangeCase {
    const char* name;
    // Needs at least one register, as addPool reads the first without a check.
    std::vector<int> regs;  // up to four, in the order given to addAddress
    // False plans a read, where registers nobody asked for may lie in between. True plans a write,
    // which must touch only the registers named.
    bool contiguous;
    // Both ends are inclusive, so a single register appears as a pair of equal numbers.
    std::vector<std::pair<unsigned short, unsigned short>> want;
};

std::vector<std::pair<unsigned short, unsigned short>> asPairs(const std::vector<PropertyEntry::QueryRange>& r)
{
    std::vector<std::pair<unsigned short, unsigned short>> out;
    for (const auto& q : r)
        out.emplace_back(q.start, q.finish);
    return out;
}

// Fills the places that the case does not use with -1 for register and mask, which is how
// addAddress is told that there is no such register.
PropertyEntry& addPool(PropertyEntry& e, const DataSegment* s, const std::vector<int>& r)
{
    auto reg = [&r](size_t i) { return i < r.size() ? r[i] : -1; };
    auto mask = [&r](size_t i) { return i < r.size() ? 0xFFFF : -1; };
    return e.addAddress(s, static_cast<unsigned short>(r[0]), 0xFFFF, reg(1), mask(1), reg(2), mask(2), reg(3),
                        mask(3));
}

TEST(PropertyEntryQueryRanges, ReadBlocksAndWriteRuns)
{
    // For a read, r + 15 still shares a range with r, while r + 16 opens the next one. A write
    // splits at each gap: r + 13, r, r + 2, r + 1 gives r to r + 2 and then r + 13 alone. The
    // registers are sorted and repeats dropped first, so the order in a pool has no influence on
    // the ranges.
    const unsigned short r = 0x2040;
    const DataSegment s(0x2000, 0x200);
    const RangeCase cases[] = {
        {"one register, read", {r}, false, {{r, r}}},
        {"one register, write", {r}, true, {{r, r}}},
        {"the same register twice", {r, r}, false, {{r, r}}},
        {"the same register twice, write", {r, r}, true, {{r, r}}},
        {"within a block, gap included", {r + 13, r, r + 2, r + 1}, false, {{r, r + 13}}},
        {"runs of neighbours", {r + 13, r, r + 2, r + 1}, true, {{r, r + 2}, {r + 13, r + 13}}},
        {"sixteen apart starts a new block", {r, r + 15, r + 16}, false, {{r, r + 15}, {r + 16, r + 16}}},
        {"run without cap", {r + 3, r + 2, r + 1, r}, true, {{r, r + 3}}},
        // The worked example, within the four registers a pool can hold.
        {"example, read", {r + 13, r, r + 1, r + 29}, false, {{r, r + 13}, {r + 29, r + 29}}},
        {"example, write", {r + 13, r, r + 1, r + 29}, true, {{r, r + 1}, {r + 13, r + 13}, {r + 29, r + 29}}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PropertyEntry e(1, TableUnits::none, RW, 0, 0);
        addPool(e, &s, c.regs);
        EXPECT_EQ(asPairs(e.determineQueryRanges(0, c.contiguous)), c.want);
    }
}

TEST(PropertyEntryQueryRanges, MissingPoolGivesNoRange)
{
    const DataSegment s(0x2000, 0x200);
    PropertyEntry e(1, TableUnits::none, RW, 0, 0);
    addPool(e, &s, {0x2040});
    // The pool has position 0, so 1 is just past the end, and -1 must not be used as an index
    // either. Both give an empty plan.
    EXPECT_TRUE(e.determineQueryRanges(1, false).empty());
    EXPECT_TRUE(e.determineQueryRanges(-1, true).empty());
}

TEST(PropertyEntryQueryRanges, BlocksFollowTheSegmentsReadBlock)
{
    // The segment is only six registers long, yet one read still spans 0x1F31 to 0x1F35. The
    // unnamed 0x1F34 is read along with the others.
    const DataSegment small(0x1F30, 6);
    PropertyEntry e(0x60001, TableUnits::none, RO, 0, 0xFFFFFFFF);
    e.addAddress(&small, 0x1F31, 0xFF, 0x1F32, 0xFF, 0x1F33, 0xFF, 0x1F35, 0xFF);
    EXPECT_EQ(asPairs(e.determineQueryRanges(0, false)),
              (std::vector<std::pair<unsigned short, unsigned short>>{{0x1F31, 0x1F35}}));

    const DataSegment tiny(0x5000, 5);
    PropertyEntry f(0x203, TableUnits::none, RO, 0, 0xFFFF);
    // The registers are given from the top down, and their distance of 4 is the largest that a
    // segment of five registers allows. They must still end up in one range.
    f.addAddress(&tiny, 0x5004, 0xFFFF, 0x5000, 0xFFFF);
    EXPECT_EQ(asPairs(f.determineQueryRanges(0, false)),
              (std::vector<std::pair<unsigned short, unsigned short>>{{0x5000, 0x5004}}));
}

TEST(PropertyEntryQueryRanges, BlockNearTheTopOfTheRegisterSpaceDoesNotWrap)
{
    // In 16 bits, 0xFFF8 + 16 wraps to 8, and 0xFFFF would seem to lie outside the block that
    // starts at 0xFFF8. The arithmetic on block ends needs more width than a register address has.
    const DataSegment top(0xFFF0, 16);
    PropertyEntry e(1, TableUnits::none, RO, 0, 0);
    e.addAddress(&top, 0xFFFF, 0xFFFF, 0xFFF8, 0xFFFF);
    EXPECT_EQ(asPairs(e.determineQueryRanges(0, false)),
              (std::vector<std::pair<unsigned short, unsigned short>>{{0xFFF8, 0xFFFF}}));
    // As a write the two registers stay apart, because the six between them were not named.
    EXPECT_EQ(asPairs(e.determineQueryRanges(0, true)),
              (std::vector<std::pair<unsigned short, unsigned short>>{{0xFFF8, 0xFFF8}, {0xFFFF, 0xFFFF}}));
}

TEST(PropertyEntryDeathTest, NullValueIsFatal)
{
    const PropertyEntry e(1, TableUnits::none, RO, 0, 0);
    // The call has to end the process with a message that contains "pRet". Returning an error code
    // would fail this test.
    EXPECT_DEATH(e.getAspectValue(nullptr, 2, nullptr), "pRet");
}

}  // namespace
