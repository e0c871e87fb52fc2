// Value records for tests, built field by field (no garbage in unused bytes).
#pragma once

#include <cstdint>
#include <cstring>

#include "velorvariant.h"

// The record is cleared before the setter runs, so whatever the setter leaves alone is zero and
// not stack garbage.
inline VelorVariant makeVariant(VelorVariantType type, uint32_t low, uint32_t high = 0)
{
    VelorVariant v;
    std::memset(&v, 0, sizeof v);
    kzw_set_words(&v, type, low, high);
    return v;
}
inline VelorVariant varU8(uint8_t x) { return makeVariant(VVT_UINT8, x); }
inline VelorVariant varU16(uint16_t x) { return makeVariant(VVT_UINT16, x); }
inline VelorVariant varU32(uint32_t x) { return makeVariant(VVT_UINT32, x); }
// The cast to the unsigned type of the same width keeps the sign from spreading through the low
// word: -1 gives 0x000000FF, not 0xFFFFFFFF.
inline VelorVariant varI8(int8_t x) { return makeVariant(VVT_INT8, static_cast<uint8_t>(x)); }
inline VelorVariant varI16(int16_t x) { return makeVariant(VVT_INT16, static_cast<uint16_t>(x)); }
inline VelorVariant varI32(int32_t x) { return makeVariant(VVT_INT32, static_cast<uint32_t>(x)); }
inline VelorVariant varClock(uint32_t seconds) { return makeVariant(VVT_CLOCK32, seconds); }
inline VelorVariant varF32(float x)
{
    // Only a cleared record for the setter to fill.
    VelorVariant v = makeVariant(0, 0);
    kzw_set_float(&v, x);
    return v;
}
inline VelorVariant varF64(double x)
{
    VelorVariant v = makeVariant(0, 0);
    kzw_set_double(&v, x);
    return v;
}
inline VelorVariant varEnum(uint32_t x, DescriptionProc proc)
{
    VelorVariant v = makeVariant(0, 0);
    kzw_set_enum(&v, x, proc);
    return v;
}

// Copies the bytes because reading a float through an integer pointer is undefined; 1.0f gives
// 0x3F800000, and floatFromBits turns it back.
inline uint32_t floatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float floatFromBits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
