// CRC-16 of Modbus RTU (initial value 0xFFFF, reflected polynomial 0xA001,
// no final XOR).  Every request and every reply passes through crc16, and
// bit by bit it costs some 70 instructions a byte, the largest single cost
// of an exchange on the worker; so crc16 folds a byte at a time through a
// table of the bitwise step, built at compile time.  running_crc16 is the
// bitwise step itself.
#pragma once

// One byte folded into the CRC so far.
unsigned short running_crc16(unsigned short crc, unsigned char byte);

// CRC of `count` bytes from `data`; 0xFFFF for no bytes.
unsigned short crc16(const unsigned char* data, unsigned short count);
