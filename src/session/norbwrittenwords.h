// The words that a session's successful writes sent, per register, until a
// read reply for that register is stored.
//
// A write that merges new bits into a shared register takes the register's
// present word at send time.  Its read runs one priority step above the
// writes, so when two such writes of one register are queued together both
// reads are served before either write, and the second write would merge
// into a word that predates the first write and undo it.  The record keeps
// what the first write actually sent; the second merges into that instead.
// A later read reply is the controller's own word and replaces the record.
// Each word keeps the arrival of its write (see norbwordarrivals.h), so that
// a merge can tell a word written after it was queued from an older one.
//
// No lock of its own: the session's guard covers it.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "norbwordarrivals.h"

class WrittenWordsRecord {
public:
    // Records words from register `start` upwards, written at `arrival`,
    // replacing older records; words that would lie past register 0xFFFF
    // are dropped, never wrapped.
    void noteWritten(unsigned short start, const std::vector<unsigned short>& words, WordArrival arrival);
    // Forgets the registers start to start + count - 1 (never past 0xFFFF).
    void forget(unsigned short start, size_t count);
    // The controller's bits under `mask` of the register are known to be
    // those of `word` (a copy from a register they mirror): a word on record
    // takes them, and keeps what the write sent in its other bits and the
    // arrival of that write.
    void takeBits(unsigned short reg, unsigned short word, unsigned short mask);
    // The word last written to the register, if it is still on record, and
    // the arrival of its write.
    bool word(unsigned short reg, unsigned short& out, WordArrival& arrival) const;

    size_t size() const { return m_Words.size(); }

private:
    struct Written {
        unsigned short word;
        WordArrival arrival;
    };
    std::map<unsigned short, Written> m_Words;
};
