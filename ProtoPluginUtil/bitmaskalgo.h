// Packing of masked register fields into one raw value and back.
//
// A property may own only some bits of a register and may spread over
// several registers.  Its registers and masks are kept with the least
// significant field first: element 0 of the mask list holds the lowest bits
// of the raw value.  A mask is a run of consecutive one bits; the fields are
// moved by the position of their mask's lowest bit.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "fatalassert.h"

// Position of the single one bit of a power of two, by its remainder modulo
// 37.  2 is a primitive root modulo 37, so 2^0 .. 2^31 leave 32 distinct
// remainders; remainder 0 (only from the value 0) stands for "no bit" and
// gives 32.  The remainders 7, 14, 19 and 28 never occur.
inline constexpr unsigned char Mod37BitPosition[37] = {
    32, 0, 1,  26, 2,  23, 27, 0,  3,  16, 24, 30, 28, 11, 0,  13, 4,  7, 17,
    0,  25, 22, 31, 15, 29, 10, 12, 6, 0,  21, 14, 9,  5,  20, 8,  19, 18,
};

// Number of zero bits below the lowest one bit; 32 for 0.  Branch-free: it
// runs for every mask of every register read and written.
inline unsigned num_trailing_zero_bits(unsigned v)
{
    return Mod37BitPosition[(v & (0u - v)) % 37u];
}

// Number of one bits (parallel count).
inline unsigned num_bits_set(unsigned v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}

namespace bitmask_detail {

// The lowest `bits` one bits of val_type; all bits when `bits` is the width.
template <typename val_type>
inline val_type low_bits(unsigned bits)
{
    return bits >= std::numeric_limits<val_type>::digits
               ? static_cast<val_type>(~static_cast<val_type>(0))
               : static_cast<val_type>((static_cast<val_type>(1) << bits) - 1);
}

// v shifted right by `bits`; 0 when every bit is shifted out.
template <typename val_type>
inline val_type shift_out(val_type v, unsigned bits)
{
    return bits >= std::numeric_limits<val_type>::digits ? static_cast<val_type>(0)
                                                         : static_cast<val_type>(v >> bits);
}

}  // namespace bitmask_detail

// Packs the masked fields of the words into one value: the field of word 0
// lands in the lowest bits, each next field right above the bits gathered
// so far.
template <typename val_type, typename buf_type>
val_type join_according_to_masks(const std::vector<buf_type>& buff, const std::vector<buf_type>& masks)
{
    ZUNT_ASSERT(buff.size() == masks.size());
    val_type result = 0;
    unsigned numbitsadded = 0;
    for (size_t i = 0; i < buff.size(); ++i) {
        const unsigned mask = masks[i];
        if (mask == 0)
            continue;  // an empty field adds nothing (and must not shift by 32)
        const unsigned field = (static_cast<unsigned>(buff[i]) & mask) >> num_trailing_zero_bits(mask);
        const unsigned bits = num_bits_set(mask);
        numbitsadded += bits;
        ZUNT_ASSERT((size_t)numbitsadded <= (sizeof(val_type) * 8));
        result |= static_cast<val_type>(static_cast<val_type>(field) << (numbitsadded - bits));
    }
    return result;
}

// Unpacks a raw value into one word per mask.  The masks are walked from the
// lowest field up while the words are filled from the last position down,
// so the words come out in the reverse of the mask order: the order in which
// the registers were originally listed.
template <typename val_type, typename buf_type>
std::vector<buf_type> split_according_to_masks(val_type v, const std::vector<buf_type>& masks)
{
    const size_t n = masks.size();
    std::vector<buf_type> out(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const unsigned mask = masks[i];
        if (mask == 0)
            continue;  // the word stays 0 and the value keeps its bits
        const unsigned bits = num_bits_set(mask);
        const unsigned shift = num_trailing_zero_bits(mask);
        const val_type field = v & bitmask_detail::low_bits<val_type>(bits);
        out[n - 1 - i] = static_cast<buf_type>(static_cast<unsigned>(field) << shift);
        v = bitmask_detail::shift_out<val_type>(v, bits);
    }
    return out;
}

// The same packing for up to four byte fields whose masks are the four bytes
// of one 32-bit word (byte k is the mask of element k).
inline unsigned join_according_to_mask(std::vector<unsigned char>& buff, unsigned mask)
{
    std::vector<unsigned char> masks;
    for (size_t k = 0; k < buff.size() && k < 4; ++k)
        masks.push_back(static_cast<unsigned char>(mask >> (8 * k)));
    std::vector<unsigned char> fields(buff.begin(), buff.begin() + masks.size());
    return join_according_to_masks<unsigned, unsigned char>(fields, masks);
}

// One element per non-zero byte of `mask`, lowest field first.
inline std::vector<unsigned char> split_according_to_mask(unsigned v, unsigned mask)
{
    std::vector<unsigned char> out;
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned m = (mask >> (8 * k)) & 0xFFu;
        if (m == 0)
            continue;
        const unsigned bits = num_bits_set(m);
        out.push_back(static_cast<unsigned char>((v & bitmask_detail::low_bits<unsigned>(bits))
                                                 << num_trailing_zero_bits(m)));
        v = bitmask_detail::shift_out<unsigned>(v, bits);
    }
    return out;
}
