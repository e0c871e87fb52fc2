// The replies that the controller may still send to attempts that gave up
// on them, and the one stream of bytes the worker throws away, read once, in
// line order, to learn which of them have come.
//
// Debts.  An attempt whose request went out whole and whose receive ended
// without a reply of its slave (the deadline passed, the host's receive
// function failed) owes one reply: the one it waits for, by slave, kind and
// size (ExpectedReply).  Its window is what it gathered and what the flush
// after it took.
//
// The stream.  Every byte thrown away (failed gatherings, flushes, the
// drains before a transmit and during the rest) is read as frames and noise,
// also while nothing is owed, so that a debt that comes meets a frame still
// arriving as one and not as its back read as noise:
//   - a whole frame, as long as its layout says and CRC-valid, is skipped
//     whole; it settles one debt when it is the reply that debt waits for,
//     or an exception reply of its slave (the oldest such debt first), and
//     began no earlier than the debt's window, since its request went out
//     just before; every other frame settles nothing;
//   - where the bytes at a position begin a frame whose layout is longer
//     than what has arrived, nothing from there on is decided until it is:
//     whole with a valid CRC, a frame; whole with a wrong CRC, or cut off by
//     a silence, its first byte is noise and the reading goes on one byte
//     later.  A function code without a layout, or a layout over 255 bytes,
//     is no frame at once.  So the same bytes give the same reading however
//     the host's receive steps cut them;
//   - noise is every byte that is no part of a whole frame.
// A debt's reply that arrived damaged will not come again: the debt is
// settled when its window holds one unbroken run of noise (no frame, no
// silence or gap inside) that starts at a byte equal to its slave's address
// and is at least as long as its reply.  That is judged as the bytes get
// decided, after the window has closed too.  No other noise settles
// anything.
//
// A silence is a receive step that found nothing waiting long after the
// last byte: a frame still arriving is cut off there (above).  A gap is
// where bytes are missing from the stream (a reply that answered an attempt,
// frames dropped from the front of a gathering, bytes past a full one): a
// frame still arriving before it can be decided neither way, so its bytes
// are dropped unread, and they settle nothing.
//
// Worker thread only.  On a clean line nothing is thrown away and nothing is
// owed: every call returns at once.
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
    // Nothing owed and nothing arriving: the stream has nothing to wait for.
    bool idle() const { return none() && !arriving(); }

    // An attempt owes `reply`; its window opens where the stream ends now.
    void owe(const ExpectedReply& reply);
    // The flush after the attempt is done: its window ends here.
    void closeWindow();
    // Bytes read off the line and thrown away, in line order.
    void discard(const unsigned char* bytes, size_t size)
    {
        if (size != 0)
            read(bytes, size);
    }
    void discard(const std::vector<unsigned char>& bytes) { discard(bytes.data(), bytes.size()); }
    // A silence on the line, and a gap in the stream (see above).
    void silence()
    {
        if (!idle())
            cutOff();
    }
    void gap()
    {
        if (!idle())
            dropArriving();
    }
    // Nothing owed any more, whatever is still to come; the stream reads on.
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
    void cutOff();
    void dropArriving();
    // Decides what can be decided of m_arriving; at a silence, a frame still
    // arriving is cut off.
    void decide(bool atSilence);
    void frameAt(uint64_t position, const unsigned char* frame);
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
