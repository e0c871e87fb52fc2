// The host's value type.  The host compiles this same header, so the layout
// of VelorVariant is a contract: 16 bytes, the type word at offset 0, four
// bytes of padding, the value at offset 8; numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fatalassert.h"

typedef unsigned int VelorVariantType;

// Type bits.
constexpr VelorVariantType VVT_SIZE1 = 0x1;
constexpr VelorVariantType VVT_SIZE2 = 0x2;
constexpr VelorVariantType VVT_SIZE4 = 0x4;
constexpr VelorVariantType VVT_SIZE8 = 0x8;
constexpr VelorVariantType VVT_SIZE_MASK = 0xF;
constexpr VelorVariantType VVT_SIGNED = 0x10;
constexpr VelorVariantType VVT_WSTRING = 0x40;
constexpr VelorVariantType VVT_INTEGER = 0x100;
constexpr VelorVariantType VVT_FLOAT = 0x200;
constexpr VelorVariantType VVT_CLOCK = 0x400;
constexpr VelorVariantType VVT_FIXED = 0x800;
constexpr VelorVariantType VVT_ENUM = 0x1000;
constexpr VelorVariantType VVT_BUFFER = 0x4000;

// The forms the system uses.
constexpr VelorVariantType VVT_UINT8 = 0x101;
constexpr VelorVariantType VVT_UINT16 = 0x102;
constexpr VelorVariantType VVT_UINT32 = 0x104;
constexpr VelorVariantType VVT_INT8 = 0x111;
constexpr VelorVariantType VVT_INT16 = 0x112;
constexpr VelorVariantType VVT_INT32 = 0x114;
constexpr VelorVariantType VVT_FLOAT32 = 0x204;
constexpr VelorVariantType VVT_FLOAT64 = 0x208;
constexpr VelorVariantType VVT_CLOCK32 = 0x404;
constexpr VelorVariantType VVT_ENUM32 = 0x1004;

// Turns an enumeration value into its text: copies the text (or "Unknown")
// into `buffer` of `length` characters and returns 1 (or 0 for "Unknown").
typedef int (*DescriptionProc)(unsigned int value, char16_t* buffer, unsigned int length);

struct VelorVariant {
    VelorVariantType type;
    unsigned int reserved;  // alignment of `value`; carries no meaning
    // Eight value bytes.  The union serves a host that reads fields; the
    // plugin itself reads and writes these bytes with memcpy.
    union alignas(8) Value {
        uint8_t bytes[8];
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        int8_t i8;
        int16_t i16;
        int32_t i32;
        float f32;
        double f64;
        char16_t str[4];
        struct {
            uint32_t value;
            DescriptionProc proc;
        } enumeration;
        struct {
            uint32_t capacity;  // in bytes
            void* pointer;
        } buffer;
    } value;
};

static_assert(sizeof(void*) == 4, "the host's ABI has 4-byte pointers");
static_assert(sizeof(VelorVariant) == 16, "VelorVariant is 16 bytes");
static_assert(offsetof(VelorVariant, value) == 8, "the value lies at offset 8");
static_assert(alignof(VelorVariant) == 8, "VelorVariant is aligned to 8 bytes");
static_assert(sizeof(DescriptionProc) == 4, "description function pointers are 4 bytes");

// The value type's functions.
int kzw_convert_to_float(VelorVariant* pV);
unsigned int kzw_get_uint32(const VelorVariant* pV, unsigned int* status);
unsigned int kzw_isConversionOK(const VelorVariant* pV, VelorVariantType target);
int kzw_is_equal_value(const VelorVariant* a, const VelorVariant* b);

// Size in bytes of a type word: 8 when bit 0x8 is set, else the sum of the
// bits 0x1, 0x2 and 0x4 that are set.
inline unsigned kzw_type_size(VelorVariantType t)
{
    if (t & VVT_SIZE8)
        return 8;
    return t & (VVT_SIZE1 | VVT_SIZE2 | VVT_SIZE4);
}

// Accessors.  A null record is a broken invariant of the caller.
inline uint32_t kzw_low_word(const VelorVariant* pV)  // bytes 8 to 11
{
    ZUNT_ASSERT(pV);
    uint32_t v;
    std::memcpy(&v, &pV->value.bytes[0], 4);
    return v;
}

inline uint32_t kzw_high_word(const VelorVariant* pV)  // bytes 12 to 15
{
    ZUNT_ASSERT(pV);
    uint32_t v;
    std::memcpy(&v, &pV->value.bytes[4], 4);
    return v;
}

inline void kzw_set_words(VelorVariant* pV, VelorVariantType type, uint32_t low, uint32_t high)
{
    ZUNT_ASSERT(pV);
    pV->type = type;
    std::memcpy(&pV->value.bytes[0], &low, 4);
    std::memcpy(&pV->value.bytes[4], &high, 4);
}

inline void kzw_set_uint8(VelorVariant* pV, uint8_t v) { kzw_set_words(pV, VVT_UINT8, v, 0); }
inline void kzw_set_uint16(VelorVariant* pV, uint16_t v) { kzw_set_words(pV, VVT_UINT16, v, 0); }
inline void kzw_set_uint32(VelorVariant* pV, uint32_t v) { kzw_set_words(pV, VVT_UINT32, v, 0); }
inline void kzw_set_int8(VelorVariant* pV, int8_t v)
{
    kzw_set_words(pV, VVT_INT8, static_cast<uint8_t>(v), 0);
}
inline void kzw_set_int16(VelorVariant* pV, int16_t v)
{
    kzw_set_words(pV, VVT_INT16, static_cast<uint16_t>(v), 0);
}
inline void kzw_set_int32(VelorVariant* pV, int32_t v)
{
    kzw_set_words(pV, VVT_INT32, static_cast<uint32_t>(v), 0);
}
inline void kzw_set_clock(VelorVariant* pV, uint32_t seconds)
{
    kzw_set_words(pV, VVT_CLOCK32, seconds, 0);
}
inline void kzw_set_float(VelorVariant* pV, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    kzw_set_words(pV, VVT_FLOAT32, bits, 0);
}
inline void kzw_set_double(VelorVariant* pV, double v)
{
    ZUNT_ASSERT(pV);
    pV->type = VVT_FLOAT64;
    std::memcpy(&pV->value.bytes[0], &v, 8);
}
inline void kzw_set_enum(VelorVariant* pV, uint32_t v, DescriptionProc proc)
{
    ZUNT_ASSERT(pV);
    pV->type = VVT_ENUM32;
    std::memcpy(&pV->value.bytes[0], &v, 4);
    std::memcpy(&pV->value.bytes[4], &proc, 4);
}

inline float kzw_float_value(const VelorVariant* pV)  // bytes 8 to 11 as single precision
{
    uint32_t bits = kzw_low_word(pV);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline double kzw_double_value(const VelorVariant* pV)
{
    ZUNT_ASSERT(pV);
    double d;
    std::memcpy(&d, &pV->value.bytes[0], 8);
    return d;
}
inline DescriptionProc kzw_enum_proc(const VelorVariant* pV)
{
    ZUNT_ASSERT(pV);
    DescriptionProc p;
    std::memcpy(&p, &pV->value.bytes[4], 4);
    return p;
}
// A caller-provided buffer (bit 0x4000): capacity in bytes, then the pointer.
inline uint32_t kzw_buffer_capacity(const VelorVariant* pV) { return kzw_low_word(pV); }
inline void* kzw_buffer_pointer(const VelorVariant* pV)
{
    ZUNT_ASSERT(pV);
    void* p;
    std::memcpy(&p, &pV->value.bytes[4], 4);
    return p;
}
