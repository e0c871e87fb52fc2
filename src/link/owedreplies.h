// The replies that the controller may still send to attempts that gave up
// on them, and the one stream of bytes the worker throws away while any is
// owed, read once, in line order, to learn which of them have come.
//
// Debts.  An attempt whose request went out whole and whose receive ended
// without a reply of its slave (the deadline passed, the host's receive
// function failed) owes one reply: the one it waits for, by slave, kind and
// size (ExpectedReply).  Its window is what it gathered and what the flush
// after it took.
//
// The stream.  Every byte thrown away from the first debt until none is left
// (failed gatherings, flushes, the drains before a transmit and during the
// rest) is read as frames and noise:
//   - a whole frame, as long as its layout says and CRC-valid, is skipped
//     whole; it settles one debt when it is the reply that debt waits for,
//     or an exception reply of its slave (the oldest such debt first);
//     every other frame settles nothing;
//   - where the bytes at a position begin a frame whose layout is longer
//     than what has arrived, nothing from there on is decided until it is:
//     whole with a valid CRC, a frame; whole with a wrong CRC, or cut off by
//     a gap, its first byte is noise and the reading goes on one byte later.
//     A function code without a layout, or a layout over 255 bytes, is no
//     frame at once.  So the same bytes give the same reading however the
//     host's receive steps cut them;
//   - noise is every byte that is no part of a whole frame.
// A debt's reply that arrived damaged will not come again: the debt is
// settled when its window holds one unbroken run of noise (no frame, no gap
// inside) that starts at a byte equal to its slave's address and is at least
// as long as its reply.  That is judged as the bytes get decided, after the
// window has closed too.  No other noise settles anything.
//
// A gap stands where nothing before may join what comes after: a silence on
// the line, bytes taken out of the stream (a reply that answered an attempt,
// frames dropped from the front of a gathering), bytes never read.
//
// Worker thread only.  The rest before the next request settles the debts or
// clears them at its bound, so debts rarely outlive their request.  With
// nothing owed, every call returns at once (the clean path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "expectedreply.h"

class OwedReplies {
public:
    OwedReplies();

    bool none() const { return m_debts.empty(); }
    size_t count() const { return m_debts.size(); }
    // Whether the stream ends in a frame still arriving.
    bool arriving() const { return !m_arriving.empty(); }

    // An attempt owes `reply`; its window opens where the stream ends now.
    void owe(const ExpectedReply& reply);
    // The flush after the attempt is done: its window ends here.
    void closeWindow();
    // Bytes read off the line and thrown away, in line order.
    void discard(const unsigned char* bytes, size_t size)
    {
        if (!none() && size != 0)
            read(bytes, size);
    }
    void discard(const std::vector<unsigned char>& bytes) { discard(bytes.data(), bytes.size()); }
    // A gap in the stream (see above).
    void gap()
    {
        if (!none())
            decideAtGap();
    }
    // Nothing owed any more; the stream is forgotten.
    void clear();

private:
    struct Debt {
        ExpectedReply reply;
        uint64_t windowFrom;
        uint64_t windowTo;  // kOpen while the attempt's flush is to come
        unsigned id;
    };
    // A run of noise that may be a debt's damaged reply: from an address byte
    // inside the debt's window.
    struct Run {
        bool open = false;
        unsigned debt = 0;
        uint64_t from = 0;
        uint64_t last = 0;
    };
    static constexpr uint64_t kOpen = UINT64_MAX;

    void read(const unsigned char* bytes, size_t size);
    void decideAtGap();
    // Decides what can be decided of m_arriving; at a gap, a frame still
    // arriving is cut off.
    void decide(bool atGap);
    void frameAt(const unsigned char* frame);
    void noiseAt(uint64_t position, unsigned char byte);
    // The debt whose window holds `position`, or null.
    Debt* windowAt(uint64_t position);
    void settle(unsigned id);

    std::vector<Debt> m_debts;  // oldest first
    unsigned m_nextId = 0;
    // The undecided end of the stream, from the stream position m_position.
    std::vector<unsigned char> m_arriving;
    uint64_t m_position = 0;
    Run m_run;
};
