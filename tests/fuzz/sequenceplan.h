// The line that one input of the exchange-sequence fuzz target describes:
// two to four requests to slave 1 (reads of one size, writes of one register
// each, to registers of their own) and, for each attempt of each request,
// what reaches the host after its transmit: the attempt's reply (whole or
// damaged, in time, late or not at all), noise, other slaves' frames and
// failures of the host's receive function, each at its own time and cut into
// pieces of its own.  The input layout is in exchange_sequence_fuzz.cpp.
//
// Every reply names the request and the attempt it answers in its words (a
// write's echo names its request by its start register), so that a reply
// taken by another request is told by its data alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testframes.h"

namespace sequence {

constexpr unsigned char kSlave = 1;
constexpr unsigned kAttempts = 2;
constexpr unsigned kMaxRequests = 4;
// The first byte of anything an attempt is answered with reaches the host
// at most this long after the attempt's transmit.
constexpr unsigned kLatestArrivalMs = 1600;
// A receive step that finds nothing this long after the last byte is
// silence; no gap inside one element comes near it.
constexpr unsigned kSilenceMs = 50;
// What the host's receive function fails with.
constexpr unsigned kHostCountCode = 0x8000F00Du;
constexpr unsigned kHostReadCode = 0x8000BEEFu;

enum class Kind {
    Reply,       // the attempt's own reply, whole or damaged
    Noise,       // bytes that are no frame
    OtherSlave,  // a frame of another slave, whole or damaged, of any function
    CountFails,  // the host's count query fails
    ReadFails,   // the host's read fails after a count of 1
};

struct Piece {
    Bytes bytes;
    unsigned atMs;  // after the attempt's transmit
};

struct Element {
    Kind kind = Kind::Noise;
    bool damaged = false;
    // A frame as long as its layout says with a valid CRC there: a whole
    // reply, or a whole frame of another slave of a function with a layout.
    bool wholeFrame = false;
    unsigned atMs = 0;  // its first piece, or the failure
    Bytes bytes;
    std::vector<Piece> pieces;
    std::string damage;  // how it was damaged, for the description
};

struct Attempt {
    std::vector<Element> elements;  // in line order
};

struct Request {
    bool write = false;
    uint16_t start = 0;
    uint16_t count = 0;
    unsigned gapMs = 0;  // the host queues it this long after the last one came back
    Bytes writeData;
    Attempt attempts[kAttempts];

    // The whole reply to `attempt` of request `index`.
    Bytes reply(unsigned index, unsigned attempt) const;
    unsigned replySize() const;
};

struct Plan {
    std::vector<Request> requests;

    // The request whose request frame `frame` is, or -1.
    int requestOf(const Bytes& frame) const;
    // The shortest reply of any request.
    unsigned shortestReply() const;
};

// Whether frames of `function` have a layout: read replies (0x03, 0x04), the
// echo of a write (0x10) and exception replies (bit 7).
bool hasLayout(unsigned char function);
bool isReadReply(unsigned char function);
// The length that the layout of a frame of `function` gives (for a read reply
// from its byte count `count`); 0 without a layout or beyond 255 bytes.
size_t layoutSize(unsigned char function, unsigned char count);

// False when the input is too short for a plan.
bool parsePlan(const uint8_t* data, size_t size, Plan& plan);

// Register word `index` of the reply to `attempt` of request `request`:
// no byte of it is the slave's address.
uint16_t replyWord(unsigned request, unsigned attempt, unsigned index);
// Which reply's words `data` are; false when they are no reply's.
bool wordsOf(const Bytes& data, unsigned& request, unsigned& attempt);

std::string hex(const Bytes& bytes);
std::string describe(const Plan& plan);

}  // namespace sequence
