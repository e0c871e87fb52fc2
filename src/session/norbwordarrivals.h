// The order in which a session came to know its register words.
//
// Every read reply the session stores, and every write it has seen
// confirmed, is one arrival, numbered upwards.  A write whose data is made
// from words read for it (a merge of new bits into a shared register, a copy
// of a setting's second copy into its first) notes the number current when
// it is queued and builds only on words that arrive after that: a word known
// from before may no longer be what the controller holds (the register's
// other bits changed at the panel, say), and writing it back would undo that
// change.
//
// Only what the controller itself gave counts as arrived: a word copied into
// an equivalent segment keeps the arrival of its register's last read.
//
// No lock of its own: the session's guard covers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// 0 is before anything arrived.  64 bits: a session numbering a thousand
// arrivals a second would take half a billion years to run out.
typedef uint64_t WordArrival;

class WordArrivals {
public:
    // The number of the latest arrival so far: whatever arrives from now on
    // has a larger one.
    WordArrival latest() const { return m_latest; }
    // A new arrival, not of read words (a confirmed write).
    WordArrival next() { return ++m_latest; }
    // Words read from the controller were stored for the registers from
    // `start` on (never past 0xFFFF): one new arrival for all of them.  No
    // words are no arrival.
    WordArrival noteRead(unsigned short start, size_t count);
    // The arrival of the last word read for the register; 0 when none was.
    WordArrival readArrival(unsigned short reg) const
    {
        return reg < m_readArrivals.size() ? m_readArrivals[reg] : 0;
    }

private:
    std::vector<WordArrival> m_readArrivals;  // by register
    WordArrival m_latest = 0;
};
