// Modbus RTU frames as a controller would send them, for test links.  The
// CRC here is computed by a lookup table of its own, independently of the
// plugin's bitwise one, so that a test link never agrees with a wrong CRC
// merely because it shares the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef std::vector<unsigned char> Bytes;

// `frame` followed by its CRC, low byte first.
Bytes withCrc(Bytes frame);
// The CRC of `size` bytes as withCrc appends it (0xFFFF for none), and one
// step of it: the CRC so far, then one more byte.
uint16_t crcOf(const unsigned char* bytes, size_t size);
uint16_t crcStep(uint16_t crc, unsigned char byte);

// Read reply (function 0x04 unless given) carrying `words`, high byte first.
Bytes readReply(unsigned char slave, const std::vector<uint16_t>& words,
                unsigned char function = 0x04);
// Reply to a write of `count` registers from `start`.
Bytes writeReply(unsigned char slave, uint16_t start, uint16_t count);
// Exception reply: `function` with bit 7 set, then `code`.
Bytes exceptionReply(unsigned char slave, unsigned char function, unsigned char code);
// Read input registers request.
Bytes readRequest(unsigned char slave, uint16_t start, uint16_t count);
