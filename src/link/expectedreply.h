// The reply that a request waits for, told apart from every other frame by
// what its bytes say: the slave address, the kind (a read reply or the echo
// of a write) and the size (a read's byte count, a write's start register
// and register count).  Replies to two requests that agree in all three
// cannot be told apart on the wire.
#pragma once

#include "modbusframe.h"

struct ExpectedReply {
    unsigned char slave = 0;
    bool read = true;
    unsigned short start = 0;
    unsigned short count = 0;

    // The reply's length: 5 bytes and the words asked for after a read, 8
    // after a write.
    unsigned size() const { return read ? MF_READ_REPLY_SIZE + 2u * count : MF_WRITE_ECHO_SIZE; }
    // Whether a whole frame of a read reply (0x03, 0x04) or of a write's echo
    // (0x10) is of this reply's kind and size.  The address is not looked at,
    // nor is anything else of the frame.
    bool sameKindAndSize(const unsigned char* frame) const
    {
        const unsigned char function = frame[1];
        const unsigned char* data = frame + MF_DATA_OFFSET;
        if (function == MF_FC_READ_HOLDING_REGISTERS || function == MF_FC_READ_INPUT_REGISTERS)
            return read && data[0] == 2u * count;
        if (function == MF_FC_WRITE_MULTIPLE_REGISTERS)
            return !read && ((data[0] << 8) | data[1]) == start && ((data[2] << 8) | data[3]) == count;
        return false;
    }
    // Whether a whole, CRC-valid frame (as long as its layout says) answers
    // the request: this reply itself, or an exception reply of its slave,
    // which answers whatever was asked.
    bool answeredBy(const unsigned char* frame) const;
};
