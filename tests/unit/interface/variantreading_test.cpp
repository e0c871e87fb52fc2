// The integer readings of host values: the one truncation of a floating
// value, and the unchecked 32-bit reading that selectors and lifetimes use.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "variantreading.h"
#include "varianthelpers.h"

namespace {

TEST(VariantReading, EveryTypeByTheSameRule)
{
    const struct {
        const char* name;
        VelorVariant v;
        uint32_t want;
    } cases[] = {
        {"uint32", varU32(0xFFFFFFFF), 0xFFFFFFFF},
        {"float truncated", varF32(4.7f), 4},
        {"negative float", varF32(-1.5f), 0xFFFFFFFF},
        {"float NaN", varF32(std::numeric_limits<float>::quiet_NaN()), 0},
        {"float 2^40", varF32(1099511627776.0f), 0},
        {"double", varF64(7.9), 7},
        {"float of size 2", makeVariant(VVT_FLOAT | 2, 0x12345678), 0x12345678},
        {"int8 -1", varI8(-1), 0xFFFFFFFF},
        {"int16 -2", varI16(-2), 0xFFFFFFFE},
        {"int32", varI32(-3), 0xFFFFFFFD},
        {"int64", makeVariant(VVT_INTEGER | VVT_SIGNED | 8, 5, 0), 0},
        {"uint8", makeVariant(VVT_UINT8, 0x1FF), 0xFF},
        {"uint16", makeVariant(VVT_UINT16, 0x1FFFF), 0xFFFF},
        {"uint64", makeVariant(VVT_INTEGER | 8, 0x89ABCDEF, 1), 0x89ABCDEF},
        {"enumeration", varEnum(3, nullptr), 3},
        {"clock", varClock(3600), 3600},
        {"no type", makeVariant(0, 42, 7), 42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(integerReadingOf(&c.v), c.want) << c.name;
}

TEST(VariantReadingTruncation, DefinedForEveryInput)
{
    const struct {
        double v;
        bool ok;
        int64_t want;
    } cases[] = {
        {12.7, true, 12},
        {-12.7, true, -12},
        {-1.0, true, -1},
        {9223372036854774784.0, true, 9223372036854774784LL},  // largest double below 2^63
        {9223372036854775808.0, false, INT64_MIN},
        {-9223372036854775808.0, false, INT64_MIN},
        {std::numeric_limits<double>::infinity(), false, INT64_MIN},
        {std::numeric_limits<double>::quiet_NaN(), false, INT64_MIN},
    };
    for (const auto& c : cases) {
        int64_t out = 0;
        EXPECT_EQ(truncateTowardZero(c.v, out), c.ok) << c.v;
        EXPECT_EQ(out, c.want) << c.v;
    }
    EXPECT_EQ(truncatedLow32(-1.0), 0xFFFFFFFFu);
    EXPECT_EQ(truncatedLow32(std::numeric_limits<double>::quiet_NaN()), 0u);
}

}  // namespace
