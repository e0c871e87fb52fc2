#include "variantreading.h"

#include <cmath>

#include "fatalassert.h"

bool truncateTowardZero(double value, int64_t& out)
{
    // 2^63 is exact in double; every finite double below it in magnitude
    // truncates to a representable int64.
    const double limit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= limit || value <= -limit) {
        out = INT64_MIN;
        return false;
    }
    out = static_cast<int64_t>(value);
    return true;
}

uint32_t integerReadingOf(const VelorVariant* pV)
{
    ZUNT_ASSERT(pV);
    const VelorVariantType type = pV->type;
    const unsigned size = kzw_type_size(type);
    const uint32_t first4 = kzw_low_word(pV);

    if (type == VVT_UINT32)
        return first4;
    if (type & VVT_FLOAT) {
        if (size == 4)
            return truncatedLow32(kzw_float_value(pV));
        if (size == 8)
            return truncatedLow32(kzw_double_value(pV));
        return first4;
    }
    if ((type & VVT_INTEGER) && (type & VVT_SIGNED)) {
        switch (size) {
        case 1: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(first4)));
        case 2: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(first4)));
        case 4: return first4;
        default: return 0;
        }
    }
    if (type & VVT_INTEGER) {
        switch (size) {
        case 1: return first4 & 0xFFu;
        case 2: return first4 & 0xFFFFu;
        default: return first4;
        }
    }
    return first4;
}
