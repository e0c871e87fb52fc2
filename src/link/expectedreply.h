// The reply that a request waits for, told apart from every other frame by
// what its bytes say: the slave address, the kind (a read reply or the echo
// of a write) and the size (a read's byte count, a write's start register
// and register count).  Replies to two requests that agree in all three
// cannot be told apart on the wire.
#pragma once

struct ExpectedReply {
    unsigned char slave = 0;
    bool read = true;
    unsigned short start = 0;
    unsigned short count = 0;

    // The reply's length: 5 bytes and the words asked for after a read, 8
    // after a write.
    unsigned size() const;
    // Whether a whole frame of a read reply (0x03, 0x04) or of a write's echo
    // (0x10) is of this reply's kind and size.  The address is not looked at,
    // nor is anything else of the frame.
    bool sameKindAndSize(const unsigned char* frame) const;
    // Whether a whole, CRC-valid frame (as long as its layout says) answers
    // the request: this reply itself, or an exception reply of its slave,
    // which answers whatever was asked.
    bool answeredBy(const unsigned char* frame) const;
};
