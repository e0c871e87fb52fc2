// What came off the line in one run, byte by byte, and whether the run stayed
// on a line of the model: one on which a sound link worker can tell every
// reply that answered a request of its own from everything else.  The model
// does not ask the generator to avoid what a worker cannot tell apart; it
// reads the bytes as they came and leaves such runs out:
//
// - A reply's first byte reaches the host at most 1600 ms after its
//   request's transmit (held back behind what came before it, it may come
//   later than planned).
// - No unbroken run of noise (bytes that are no part of a whole frame, as
//   long as its layout says and with a valid CRC there) that starts at a byte
//   equal to the slave's address is as long as the shortest reply, except a
//   run read in an attempt's window (after its transmit, before the next)
//   that holds a damaged copy of that attempt's reply read there too.  Runs
//   are taken across silences and across the gatherings of the answered
//   attempts, so none is shorter than a worker can see it.
// - No CRC-valid frame of the slave, of any layout or of none, as long as its
//   layout says or longer (a reply's parse takes a longer one), starts where
//   a reading of the bytes could start: at noise, inside a damaged frame or a
//   frame of a function without a layout, at the start of a frame, or where a
//   receive step begins (a gathering starts there when its request went out
//   between two pieces of a frame).  The bytes inside a whole frame that
//   begin no receive step are read only by a worker that looks into frames
//   still arriving.  Both the bytes as they came and the bytes without the
//   gatherings of the answered attempts are read.
//
// Pieces of one element come less than 50 ms apart by construction, and being
// held back never widens a gap, so no silence falls inside a frame.
#pragma once

#include <string>
#include <vector>

#include "linkclock.h"
#include "sequenceline.h"
#include "sequenceplan.h"

namespace sequence {

// How a request came back.
struct Outcome {
    unsigned result = 0;
    Bytes payload;
};

// One element of an attempt that went out.
struct Placed {
    const Element* element = nullptr;
    unsigned request = 0;
    unsigned attempt = 0;
    size_t transmit = 0;  // which transmit, in line order
    size_t taken = 0;     // bytes of it read off the line
    bool arrived = false;
    LinkClock::TimePoint arrival;  // of its first piece, held back or not
    bool readInOwnWindow = true;   // every byte read before the next transmit
};

struct StreamByte {
    unsigned char value;
    size_t placed;       // index into Realized::placed
    size_t index;        // within its element
    bool stepStart;     // the first byte of a receive step
    size_t transmitsBefore;
};

struct Realized {
    std::vector<Placed> placed;
    std::vector<StreamByte> bytes;  // as read off the line
    std::vector<LinkClock::TimePoint> transmitTimes;
    std::vector<size_t> lastTransmitOf;  // by request; only for requests that went out
};

// Follows the takes through the plan's pieces in line order; false, with
// `why`, when they do not match (the line did not do what it was told).
bool realize(const Plan& plan, const std::vector<Transmit>& transmits, const std::vector<Take>& takes,
             Realized& out, std::string& why);

// Empty when the run stayed on a line of the model, else what left it.
std::string outsideModel(const Plan& plan, const Realized& line, const std::vector<Outcome>& outcomes);

// Whether a whole reply of `request` was read in the window of its last
// attempt (after that transmit and before the next).
bool wholeReplyReadInLastWindow(const Realized& line, unsigned request);

}  // namespace sequence
