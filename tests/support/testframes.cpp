/*
 * Builds whole frames byte by byte: address, function and payload first, words high byte first,
 * then withCrc, which has to come last because the CRC covers every byte before it. The CRC starts
 * at 0xFFFF and is folded over the bytes by crcStep, which uses a table filled on the first call.
 */
#include "testframes.h"

#include <array>

namespace {
std::array<uint16_t, 256> makeTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t value = static_cast<uint16_t>(i);
        // Shifts out the low bit first with the reflected polynomial 0xA001; index 1 ends as
        // 0xC0C1.
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1u) ? static_cast<uint16_t>((value >> 1) ^ 0xA001u)
                                 : static_cast<uint16_t>(value >> 1);
        table[i] = value;
    }
    return table;
}

void pushWord(Bytes& frame, uint16_t word)
{
    frame.push_back(static_cast<unsigned char>(word >> 8));
    frame.push_back(static_cast<unsigned char>(word & 0xFF));
}
}  // namespace

uint16_t crcStep(uint16_t crc, unsigned char byte)
{
    static const std::array<uint16_t, 256> table = makeTable();
    // The low byte of the CRC, mixed with the new byte, picks the entry; the high byte moves down.
    return static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ byte) & 0xFFu]);
}

uint16_t crcOf(const unsigned char* bytes, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i)
        crc = crcStep(crc, bytes[i]);
    return crc;
}

Bytes withCrc(Bytes frame)
{
    const uint16_t crc = crcOf(frame.data(), frame.size());
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    return frame;
}

Bytes readReply(unsigned char slave, const std::vector<uint16_t>& words, unsigned char function)
{
    // The length field is a single byte, so it holds at most 127 words (254 bytes).
    Bytes frame{slave, function, static_cast<unsigned char>(words.size() * 2)};
    for (uint16_t w : words)
        pushWord(frame, w);
    return withCrc(frame);
}

Bytes writeReply(unsigned char slave, uint16_t start, uint16_t count)
{
    Bytes frame{slave, 0x10};
    pushWord(frame, start);
    pushWord(frame, count);
    return withCrc(frame);
}

Bytes exceptionReply(unsigned char slave, unsigned char function, unsigned char code)
{
    return withCrc(Bytes{slave, static_cast<unsigned char>(function | 0x80), code});
}

Bytes readRequest(unsigned char slave, uint16_t start, uint16_t count)
{
    Bytes frame{slave, 0x04};
    pushWord(frame, start);
    pushWord(frame, count);
    return withCrc(frame);
}
