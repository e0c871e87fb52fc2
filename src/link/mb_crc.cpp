#include "mb_crc.h"

unsigned short running_crc16(unsigned short crc, unsigned char byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        const bool carry = (crc & 0x0001u) != 0;
        crc = static_cast<unsigned short>(crc >> 1);
        if (carry)
            crc ^= 0xA001u;
    }
    return crc;
}

unsigned short crc16(const unsigned char* data, unsigned short count)
{
    unsigned short crc = 0xFFFFu;
    for (unsigned short i = 0; i < count; ++i)
        crc = running_crc16(crc, data[i]);
    return crc;
}
