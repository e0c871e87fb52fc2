#include "mb_crc.h"

#include <array>

namespace {

constexpr unsigned short bitwiseStep(unsigned short crc, unsigned char byte)
{
    crc = static_cast<unsigned short>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
        const bool carry = (crc & 0x0001u) != 0;
        crc = static_cast<unsigned short>(crc >> 1);
        if (carry)
            crc = static_cast<unsigned short>(crc ^ 0xA001u);
    }
    return crc;
}

// Entry n: the eight shifts of the bitwise step applied to the byte n alone,
// built by the compiler, so no thread ever fills it at run time.
constexpr std::array<unsigned short, 256> makeTable()
{
    std::array<unsigned short, 256> table{};
    for (unsigned n = 0; n < 256; ++n)
        table[n] = bitwiseStep(static_cast<unsigned short>(n), 0);
    return table;
}

constexpr std::array<unsigned short, 256> kTable = makeTable();

}  // namespace

unsigned short running_crc16(unsigned short crc, unsigned char byte)
{
    return bitwiseStep(crc, byte);
}

unsigned short crc16(const unsigned char* data, unsigned short count)
{
    // The low byte of the CRC meets the next data byte; the table gives the
    // eight shifts of that at once.
    unsigned short crc = 0xFFFFu;
    for (unsigned short i = 0; i < count; ++i)
        crc = static_cast<unsigned short>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFFu]);
    return crc;
}
