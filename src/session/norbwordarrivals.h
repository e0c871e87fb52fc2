// When a session's register words arrived from the controller.
//
// Every reply is numbered when the worker stores it in its transaction
// (DeviceTransaction::arrival): the number orders it against every set,
// whatever thread made the set and however late the session processes the
// reply.  A write whose data is made from words read for it (a merge of new
// bits into a shared register, a copy of a setting's second copy into its
// first) notes the latest number when its set is made and builds only on
// words of replies stored after that: a word known from before may no
// longer be what the controller holds (the register's other bits changed at
// the panel, say), and writing it back would undo that change.  A reply
// stored before the set, but processed after it, counts as before it.
//
// Only what the controller itself gave counts as arrived: a word copied into
// an equivalent segment keeps the arrival of its register's last read.
//
// No lock of its own: the session's guard covers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// 0 is before anything arrived.
typedef uint64_t WordArrival;

class WordArrivals {
public:
    // Words read from the controller were stored for the registers from
    // `start` on (never past 0xFFFF), from a reply that arrived at
    // `arrival`.  No words change nothing.
    void noteRead(unsigned short start, size_t count, WordArrival arrival);
    // The arrival of the last word read for the register; 0 when none was.
    WordArrival readArrival(unsigned short reg) const
    {
        return reg < m_readArrivals.size() ? m_readArrivals[reg] : 0;
    }

private:
    std::vector<WordArrival> m_readArrivals;  // by register
};
