// The value record's conversion and comparison rules, pinned to exact
// numbers: callers (scaling, change detection, write filters) depend on the
// exact boundaries, including the ones that look odd.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "velorvariant.h"

namespace {

int descA(unsigned, char16_t*, unsigned) { return 1; }
int descB(unsigned, char16_t*, unsigned) { return 0; }

VelorVariant rec(VelorVariantType type, uint32_t low, uint32_t high = 0)
{
    VelorVariant v;
    std::memset(&v, 0, sizeof v);
    kzw_set_words(&v, type, low, high);
    return v;
}
VelorVariant u8(uint8_t x) { return rec(VVT_UINT8, x); }
VelorVariant u16(uint16_t x) { return rec(VVT_UINT16, x); }
VelorVariant u32(uint32_t x) { return rec(VVT_UINT32, x); }
VelorVariant i8(int8_t x) { return rec(VVT_INT8, static_cast<uint8_t>(x)); }
VelorVariant i16(int16_t x) { return rec(VVT_INT16, static_cast<uint16_t>(x)); }
VelorVariant i32(int32_t x) { return rec(VVT_INT32, static_cast<uint32_t>(x)); }
VelorVariant wide(VelorVariantType type, uint64_t x)  // eight-byte integer words
{
    return rec(type, static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32));
}
VelorVariant f32(float x)
{
    VelorVariant v = rec(0, 0);
    kzw_set_float(&v, x);
    return v;
}
VelorVariant f64(double x)
{
    VelorVariant v = rec(0, 0);
    kzw_set_double(&v, x);
    return v;
}
VelorVariant clockValue(uint32_t seconds) { return rec(VVT_CLOCK32, seconds); }
VelorVariant enumValue(uint32_t x, DescriptionProc proc = descA)
{
    VelorVariant v = rec(0, 0);
    kzw_set_enum(&v, x, proc);
    return v;
}

uint32_t floatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kTag = 0xDEADBEEF;  // bytes 12 to 15 that conversion must keep

TEST(VelorVariant, ConvertToFloatRoundsEveryNumericFormToSinglePrecision)
{
    struct Case {
        const char* name;
        VelorVariant in;
        float expected;
    } cases[] = {
        {"int16 -300", rec(VVT_INT16, 0xFED4, kTag), -300.0f},
        {"int8 -1 sign-extends", rec(VVT_INT8, 0x000000FF, kTag), -1.0f},
        {"uint8 reads only its byte", rec(VVT_UINT8, 0x123456FF, kTag), 255.0f},
        {"uint16 reads only two bytes", rec(VVT_UINT16, 0x1234FFFF, kTag), 65535.0f},
        {"uint32 max to nearest float 2^32", rec(VVT_UINT32, 0xFFFFFFFF, kTag), 4294967296.0f},
        {"int32 min", rec(VVT_INT32, 0x80000000, kTag), -2147483648.0f},
        {"uint32 2^24+1 ties to even", rec(VVT_UINT32, 16777217, kTag), 16777216.0f},
        {"uint32 2^24+3 ties to even", rec(VVT_UINT32, 16777219, kTag), 16777220.0f},
        {"first size bit decides 0x103", rec(0x103, 0x1234, kTag), 52.0f},
        {"eight-byte unsigned reads as 0", rec(0x108, 77, kTag), 0.0f},
        {"eight-byte signed reads as 0", rec(0x118, 77, kTag), 0.0f},
        {"clock 60", rec(VVT_CLOCK32, 60, kTag), 60.0f},
        {"clock is unsigned", rec(VVT_CLOCK32, 0xFFFFFFFF, kTag), 4294967296.0f},
        {"single stays as it is", rec(VVT_FLOAT32, floatBits(1.5f), kTag), 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelorVariant v = c.in;
        EXPECT_EQ(kzw_convert_to_float(&v), 1);
        EXPECT_EQ(v.type, VVT_FLOAT32);
        EXPECT_EQ(floatBits(kzw_float_value(&v)), floatBits(c.expected));
        EXPECT_EQ(kzw_high_word(&v), kTag);
    }
}

TEST(VelorVariant, ConvertToFloatFromDoubleRoundsToNearestAndKeepsTheHighBytes)
{
    VelorVariant v = f64(0.1);
    const uint32_t highBefore = kzw_high_word(&v);
    EXPECT_EQ(kzw_convert_to_float(&v), 1);
    EXPECT_EQ(v.type, VVT_FLOAT32);
    EXPECT_EQ(floatBits(kzw_float_value(&v)), 0x3DCCCCCDu);
    EXPECT_EQ(kzw_high_word(&v), highBefore);

    v = f64(-5.6);
    EXPECT_EQ(kzw_convert_to_float(&v), 1);
    EXPECT_EQ(kzw_float_value(&v), -5.6f);
}

TEST(VelorVariant, ConvertToFloatLeavesNonNumbersUntouched)
{
    const VelorVariant cases[] = {
        enumValue(3),
        rec(0x4042, 0x00410042, kTag),  // wide string
        rec(0x40, 0, kTag),
        rec(VVT_FIXED | VVT_SIZE4, 1234, kTag),
        rec(VVT_FLOAT | VVT_SIGNED | VVT_SIZE4, floatBits(2.0f), kTag),  // not exactly 0x204
        rec(0, 5, kTag),
    };
    for (const VelorVariant& in : cases) {
        SCOPED_TRACE(in.type);
        VelorVariant v = in;
        EXPECT_EQ(kzw_convert_to_float(&v), 0);
        EXPECT_EQ(std::memcmp(&v, &in, sizeof v), 0);
    }
}

TEST(VelorVariant, GetUint32ReadsEachFormAndReportsRangeStatus)
{
    struct Case {
        const char* name;
        VelorVariant in;
        uint32_t value;
        unsigned status;
    } cases[] = {
        {"uint32", u32(0x89ABCDEF), 0x89ABCDEF, 0},
        {"int8 -1 sign-extends, wider target fits", i8(-1), 0xFFFFFFFF, 0},
        {"int16 -2", i16(-2), 0xFFFFFFFE, 0},
        {"int32 0x7FFFFFFF counts as out of range", i32(0x7FFFFFFF), 0x7FFFFFFF, 1},
        {"int32 0x7FFFFFFE fits", i32(0x7FFFFFFE), 0x7FFFFFFE, 0},
        {"int32 -1", i32(-1), 0xFFFFFFFF, 1},
        {"uint8 ignores bytes above", rec(VVT_UINT8, 0x12345680), 0x80, 0},
        {"uint16 ignores bytes above", rec(VVT_UINT16, 0x1234ABCD), 0xABCD, 0},
        {"uint64 low 32 bits, in range", wide(0x108, 5), 5, 0},
        {"uint64 low 32 bits, out of range", wide(0x108, 0x100000005ull), 5, 1},
        {"signed eight-byte integer gives 0", wide(0x118, 5), 0, 0},
        {"float 3.99 truncates", f32(3.99f), 3, 0},
        {"float -1.5 through 64 bits", f32(-1.5f), 0xFFFFFFFF, 0},
        {"float 5e9 low 32 bits", f32(5e9f), 705032704, 0},
        {"float 2^33 low 32 bits", f32(8589934592.0f), 0, 0},
        {"float NaN gives the x86 indefinite", f32(kNaN), 0, 0},
        {"float infinity", f32(kInf), 0, 0},
        {"float 1e19 beyond 2^63", f32(1e19f), 0, 0},
        {"double 12.7", f64(12.7), 12, 0},
        {"double -1.0", f64(-1.0), 0xFFFFFFFF, 0},
        {"double 2^32+1.9", f64(4294967297.9), 1, 0},
        {"clock gives its seconds", clockValue(86400), 86400, 2},
        {"enumeration gives its value", enumValue(7), 7, 0},
        {"wide string gives raw bytes", rec(0x44, 0x00410042), 0x00410042, 2},
        {"fixed point gives raw bytes", rec(0x804, 0xCAFE), 0xCAFE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned status = 0xAAAA;
        EXPECT_EQ(kzw_get_uint32(&c.in, &status), c.value);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(kzw_get_uint32(&c.in, nullptr), c.value);
    }
}

TEST(VelorVariant, IsConversionOKAtItsRangeBoundaries)
{
    struct Case {
        const char* name;
        VelorVariant in;
        VelorVariantType target;
        unsigned expected;
    } cases[] = {
        {"same type word", u8(255), VVT_UINT8, 0},
        {"same eight-byte word", wide(0x108, ~0ull), 0x108, 0},
        {"enumeration of 4 bytes", enumValue(0xFFFFFFFF), VVT_UINT8, 0},
        {"enumeration of 8 bytes is no number", rec(0x1008, 1), VVT_UINT32, 2},
        {"integer enumeration of 8 bytes is ranged", wide(0x1108, 0x100000000ull), VVT_UINT32, 1},
        {"single always fits", f32(1e30f), VVT_UINT8, 0},
        {"double always fits", f64(-1e300), VVT_INT8, 0},
        {"clock", clockValue(1), VVT_UINT32, 2},
        {"wide string", rec(0x4042, 0), VVT_UINT32, 2},
        {"fixed point", rec(0x804, 0), VVT_UINT32, 2},
        {"type word 0", rec(0, 0), VVT_UINT32, 2},
        {"size-0 integer to wider", rec(0x100, 0), VVT_UINT32, 0},
        {"wider target: negative to unsigned", i8(-1), VVT_UINT32, 0},
        {"wider target: uint8 200 to int32", u8(200), VVT_INT32, 0},
        {"wider target: uint8 255 to int16", u8(255), VVT_INT16, 0},
        // unsigned to unsigned: below 2^(8n)
        {"uint16 255 to uint8", u16(255), VVT_UINT8, 0},
        {"uint16 256 to uint8", u16(256), VVT_UINT8, 1},
        {"uint16 300 to uint8", u16(300), VVT_UINT8, 1},
        {"uint64 2^32-1 to uint32", wide(0x108, 0xFFFFFFFFull), VVT_UINT32, 0},
        {"uint64 2^32 to uint32", wide(0x108, 0x100000000ull), VVT_UINT32, 1},
        {"eight-byte unsigned target takes all", wide(0x108, ~0ull), 0x10C, 0},
        // signed to signed: |v| below L
        {"int16 126 to int8", i16(126), VVT_INT8, 0},
        {"int16 127 to int8", i16(127), VVT_INT8, 1},
        {"int16 -126 to int8", i16(-126), VVT_INT8, 0},
        {"int16 -127 to int8", i16(-127), VVT_INT8, 1},
        {"int16 -128 to int8", i16(-128), VVT_INT8, 1},
        {"int64 -5 to other int64 word", wide(0x118, static_cast<uint64_t>(-5ll)), 0x119, 0},
        {"int64 max to other int64 word", wide(0x118, 0x7FFFFFFFFFFFFFFFull), 0x119, 1},
        {"int64 min to other int64 word", wide(0x118, 0x8000000000000000ull), 0x119, 1},
        // signed to unsigned: not negative and below L
        {"int16 126 to uint8", i16(126), VVT_UINT8, 0},
        {"int16 127 to uint8", i16(127), VVT_UINT8, 1},
        {"int16 0 to uint8", i16(0), VVT_UINT8, 0},
        {"int16 -1 to uint8", i16(-1), VVT_UINT8, 1},
        {"int32 0x7FFFFFFE to uint32", i32(0x7FFFFFFE), VVT_UINT32, 0},
        {"int32 0x7FFFFFFF to uint32", i32(0x7FFFFFFF), VVT_UINT32, 1},
        {"int32 -1 to uint32", i32(-1), VVT_UINT32, 1},
        {"int64 5 to uint32", wide(0x118, 5), VVT_UINT32, 0},
        {"int64 -5 to uint32", wide(0x118, static_cast<uint64_t>(-5ll)), VVT_UINT32, 1},
        {"int64 min to uint64", wide(0x118, 0x8000000000000000ull), 0x108, 1},
        // unsigned to signed: below L
        {"uint16 126 to int8", u16(126), VVT_INT8, 0},
        {"uint16 127 to int8", u16(127), VVT_INT8, 1},
        {"uint32 0x7FFFFFFE to int32", u32(0x7FFFFFFE), VVT_INT32, 0},
        {"uint32 0x7FFFFFFF to int32", u32(0x7FFFFFFF), VVT_INT32, 1},
        {"uint64 2^63-2 to int64", wide(0x108, 0x7FFFFFFFFFFFFFFEull), 0x118, 0},
        {"uint64 2^63-1 to int64", wide(0x108, 0x7FFFFFFFFFFFFFFFull), 0x118, 1},
        {"uint64 max to int64", wide(0x108, ~0ull), 0x118, 1},
        // a non-integer target is ranged by its size and sign bits alone
        {"uint32 max to single", u32(0xFFFFFFFF), VVT_FLOAT32, 0},
        {"uint8 upper bytes are ignored", rec(VVT_UINT8, 0xFFFFFF05), VVT_INT8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kzw_isConversionOK(&c.in, c.target), c.expected);
    }
}

TEST(VelorVariant, IsEqualValueAcrossWidthsSignsAndOrders)
{
    struct Case {
        const char* name;
        VelorVariant a;
        VelorVariant b;
        int aFirst;   // kzw_is_equal_value(a, b)
        int bFirst;   // kzw_is_equal_value(b, a)
    } cases[] = {
        {"singles within 0.0001", f32(1.00005f), f32(1.0f), 1, 1},
        {"singles 0.0002 apart", f32(1.0002f), f32(1.0f), 0, 0},
        {"singles just over 0.0001 apart", f32(1.0001f), f32(1.0f), 0, 0},
        {"signed zeros", f32(0.0f), f32(-0.0f), 1, 1},
        {"NaN never equal", f32(kNaN), f32(kNaN), 0, 0},
        {"infinities differ by NaN", f32(kInf), f32(kInf), 0, 0},
        {"doubles never equal", f64(1.0), f64(1.0), 0, 0},
        {"double against single", f64(1.0), f32(1.0f), 0, 0},
        {"single against raw bits of an integer", f32(1.0f), u32(0x3F800000), 1, 1},
        {"single and integer are not compared as numbers", f32(1.0f), u32(1), 0, 0},
        {"uint32 5 and uint16 5", u32(5), u16(5), 1, 1},
        {"uint8 200 and int16 200", u8(200), i16(200), 1, 1},
        {"int8 -1 and int16 -1", i8(-1), i16(-1), 1, 1},
        {"int8 -1 and uint8 255", i8(-1), u8(255), 0, 0},
        {"int8 -1 and uint16 0xFFFF", i8(-1), u16(0xFFFF), 0, 0},
        {"int8 -1 and uint32 0xFFFFFFFF", i8(-1), u32(0xFFFFFFFF), 0, 0},
        {"int32 -1 and uint32 0xFFFFFFFF", i32(-1), u32(0xFFFFFFFF), 0, 0},
        {"int8 127 and uint8 127", i8(127), u8(127), 0, 0},
        {"int8 126 and uint8 126", i8(126), u8(126), 1, 1},
        {"uint32 and int32 0x7FFFFFFF", u32(0x7FFFFFFF), i32(0x7FFFFFFF), 0, 0},
        {"uint32 and int32 0x7FFFFFFE", u32(0x7FFFFFFE), i32(0x7FFFFFFE), 1, 1},
        {"same type needs no range rule", i8(127), i8(127), 1, 1},
        {"uint8 compares only its byte", rec(VVT_UINT8, 0x1105), rec(VVT_UINT8, 0x2205), 1, 1},
        {"eight-byte integer reads as 0", wide(0x108, 12345), u32(0), 1, 1},
        {"enumerations with other description functions", enumValue(3, descA), enumValue(3, descB), 1, 1},
        {"different enumeration values", enumValue(3), enumValue(4), 0, 0},
        {"enumeration first sees an integer as 0", enumValue(5), u32(5), 0, 1},
        {"enumeration 0 and integer 0", enumValue(0), u32(0), 1, 1},
        {"clocks", clockValue(60), clockValue(60), 1, 1},
        {"clock first compares raw seconds", clockValue(60), u32(60), 1, 0},
        {"wide strings never equal", rec(0x4042, 0x41), rec(0x4042, 0x41), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kzw_is_equal_value(&c.a, &c.b), c.aFirst);
        EXPECT_EQ(kzw_is_equal_value(&c.b, &c.a), c.bFirst);
    }
}

}  // namespace
