// The replies that the controller may still send to requests whose attempts
// gave up on them, and the frames of that controller among what the worker
// throws away since: each such frame is one owed reply fewer.
//
// An attempt whose request went out whole owes a reply when its receive
// ended without one: its deadline passed, or the host's receive function
// failed, before as many bytes as the reply takes had come.  A reply that
// did arrive, damaged, cannot come again, so an attempt whose gathering held
// that many bytes owes nothing.  What the worker discards afterwards (the
// failed gathering, the flush, the drain before a transmit, the rest before
// the next request) is read as a stream of frames, each as long as its
// layout says; a complete frame of the owing slave, whatever its kind,
// settles one owed reply.  Damaged bytes and frames of other slaves settle
// none.
//
// Worker thread only.  The rest before the next exchange settles or clears
// whatever one exchange owes, so all owed replies are of one slave.
#pragma once

#include <cstddef>
#include <vector>

class OwedReplies {
public:
    bool none() const { return m_owed == 0; }
    unsigned count() const { return m_owed; }

    // One more reply owed by the slave at `address`.
    void owe(unsigned char address);
    // Bytes read off the line and thrown away, in line order.  Does nothing
    // while nothing is owed (the clean path).
    void discard(const unsigned char* bytes, size_t size)
    {
        if (m_owed != 0 && size != 0)
            scan(bytes, size);
    }
    void discard(const std::vector<unsigned char>& bytes) { discard(bytes.data(), bytes.size()); }
    // Nothing owed any more; a frame still arriving is forgotten.
    void clear();

private:
    void scan(const unsigned char* bytes, size_t size);

    unsigned m_owed = 0;
    unsigned char m_address = 0;
    // The bytes from where a frame still arriving may begin: fewer than the
    // longest frame takes.
    std::vector<unsigned char> m_arriving;
};
