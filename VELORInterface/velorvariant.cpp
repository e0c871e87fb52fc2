// Conversion and comparison of the host's value records.  Scaling, change
// detection and the write filters all rest on these rules, including the
// range rule that keeps a signed type's largest value out, so they are kept
// exactly as they are rather than "fixed".
#include "velorvariant.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "variantreading.h"

namespace {

bool isInteger(VelorVariantType t) { return (t & VVT_INTEGER) != 0; }
bool isSigned(VelorVariantType t) { return (t & VVT_SIGNED) != 0; }

void storeFloat(VelorVariant* pV, float f)
{
    // Only bytes 8 to 11 change: bytes 12 to 15 keep what they held.
    std::memcpy(&pV->value.bytes[0], &f, 4);
    pV->type = VVT_FLOAT32;
}

// The integer reading shared by conversion and comparison: the width is
// given by the first of the size bits 0x1, 0x2, 0x4 that is set; a word with
// none of them (an eight-byte number) reads as 0.
int64_t readByFirstSizeBit(const VelorVariant* pV)
{
    const VelorVariantType t = pV->type;
    const uint32_t raw = kzw_low_word(pV);
    const bool sign = isSigned(t);
    if (t & VVT_SIZE1)
        return sign ? static_cast<int64_t>(static_cast<int8_t>(raw)) : static_cast<uint8_t>(raw);
    if (t & VVT_SIZE2)
        return sign ? static_cast<int64_t>(static_cast<int16_t>(raw)) : static_cast<uint16_t>(raw);
    if (t & VVT_SIZE4)
        return sign ? static_cast<int64_t>(static_cast<int32_t>(raw)) : static_cast<int64_t>(raw);
    return 0;
}

// A source value read by its full size (1 to 8 bytes), as sign and
// magnitude so that every eight-byte value, signed or not, is representable.
struct Magnitude {
    bool negative;
    uint64_t value;
};

Magnitude readBySize(const VelorVariant* pV, unsigned size)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &pV->value.bytes[0], size);  // little-endian, size <= 8
    if (!isSigned(pV->type) || size == 0)
        return {false, bits};
    const unsigned width = 8 * size;
    const bool negative = ((bits >> (width - 1)) & 1u) != 0;
    if (!negative)
        return {false, bits};
    if (width < 64)
        bits |= ~uint64_t{0} << width;  // sign-extend to 64 bits
    return {true, uint64_t{0} - bits};  // two's complement magnitude, 2^63 included
}

// 1 when the integer value v of a source does not fit a target of n bytes.
// L = 2^(8n-1) - 1 and "L or more" counts as out of range, so a signed
// target loses its largest value (and its smallest), and an unsigned one
// of the same width takes nothing at or above L from a signed source.
unsigned outOfRange(const Magnitude& v, bool sourceSigned, VelorVariantType target, unsigned n)
{
    const uint64_t limit = n == 0 ? 0 : (uint64_t{1} << (8 * n - 1)) - 1;
    const bool targetSigned = isSigned(target);
    if (sourceSigned && targetSigned)
        return v.value >= limit ? 1 : 0;
    if (sourceSigned)
        return (v.negative || v.value >= limit) ? 1 : 0;
    if (targetSigned)
        return v.value >= limit ? 1 : 0;
    if (n >= 8)
        return 0;  // an eight-byte unsigned target takes every value
    return v.value >= (uint64_t{1} << (8 * n)) ? 1 : 0;
}

int equalAsIntegers(const VelorVariant* a, const VelorVariant* b)
{
    return readByFirstSizeBit(a) == readByFirstSizeBit(b) ? 1 : 0;
}

int equalAsNonIntegers(const VelorVariant* p, const VelorVariant* q)
{
    if (p->type == VVT_FLOAT32) {
        // q's bytes are read as single precision whatever q's type says.
        const float difference = kzw_float_value(p) - kzw_float_value(q);
        return std::fabs(difference) < 0.0001f ? 1 : 0;  // NaN compares false
    }
    if (p->type & VVT_ENUM) {
        const uint32_t other = (q->type & VVT_ENUM) ? kzw_low_word(q) : 0;
        return kzw_low_word(p) == other ? 1 : 0;
    }
    if (p->type & VVT_CLOCK)
        return kzw_low_word(p) == kzw_low_word(q) ? 1 : 0;
    return 0;  // double precision, strings and fixed point never compare equal
}

}  // namespace

int kzw_convert_to_float(VelorVariant* pV)
{
    const VelorVariantType t = pV->type;
    if (t == VVT_FLOAT32)
        return 1;
    if (t == VVT_FLOAT64) {
        storeFloat(pV, static_cast<float>(kzw_double_value(pV)));
        return 1;
    }
    if (isInteger(t)) {
        storeFloat(pV, static_cast<float>(readByFirstSizeBit(pV)));
        return 1;
    }
    if (t & VVT_CLOCK) {
        storeFloat(pV, static_cast<float>(kzw_low_word(pV)));
        return 1;
    }
    return 0;
}

unsigned int kzw_get_uint32(const VelorVariant* pV, unsigned int* status)
{
    const VelorVariantType t = pV->type;
    if (t == VVT_UINT32) {
        if (status)
            *status = 0;
        return kzw_low_word(pV);
    }
    if (status)
        *status = kzw_isConversionOK(pV, VVT_UINT32);

    const uint32_t raw = kzw_low_word(pV);
    // Out of range (NaN, infinities, 2^63 or more) the truncation gives the
    // processor's result, whose low 32 bits are 0.
    if (t & VVT_FLOAT) {
        if (t & VVT_SIZE4)
            return truncatedLow32(kzw_float_value(pV));
        if (t & VVT_SIZE8)
            return truncatedLow32(kzw_double_value(pV));
    }
    if (!isInteger(t))
        return raw;
    if (isSigned(t)) {
        if (t & VVT_SIZE1)
            return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(raw)));
        if (t & VVT_SIZE2)
            return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(raw)));
        if (t & VVT_SIZE4)
            return raw;
        return 0;
    }
    if (t & VVT_SIZE1)
        return static_cast<uint8_t>(raw);
    if (t & VVT_SIZE2)
        return static_cast<uint16_t>(raw);
    return raw;  // four bytes, or the low 32 bits of an eight-byte number
}

unsigned int kzw_isConversionOK(const VelorVariant* pV, VelorVariantType target)
{
    const VelorVariantType t = pV->type;
    if (t == target)
        return 0;
    const unsigned s = kzw_type_size(t);
    if ((t & VVT_ENUM) && s <= 4)
        return 0;
    if (!isInteger(t))
        return (t & VVT_FLOAT) ? 0 : 2;
    const unsigned n = kzw_type_size(target);
    if (n > s)
        return 0;  // a wider target counts as fitting whatever the value
    return outOfRange(readBySize(pV, s), isSigned(t), target, n);
}

int kzw_is_equal_value(const VelorVariant* a, const VelorVariant* b)
{
    // p is the operand of the larger size, the first one on a tie.
    const bool bLarger = kzw_type_size(b->type) > kzw_type_size(a->type);
    const VelorVariant* p = bLarger ? b : a;
    const VelorVariant* q = bLarger ? a : b;

    if (!isInteger(p->type))
        return equalAsNonIntegers(p, q);
    if (q->type == p->type || kzw_isConversionOK(q, p->type) == 0)
        return equalAsIntegers(p, q);
    return 0;
}
