// CRC-16 of Modbus RTU (initial value 0xFFFF, reflected polynomial 0xA001,
// no final XOR), computed bit by bit: a frame is at most 255 bytes, so a
// lookup table would buy nothing worth its 512 bytes.
#pragma once

// One byte folded into the CRC so far.
unsigned short running_crc16(unsigned short crc, unsigned char byte);

// CRC of `count` bytes from `data`; 0xFFFF for no bytes.
unsigned short crc16(const unsigned char* data, unsigned short count);
