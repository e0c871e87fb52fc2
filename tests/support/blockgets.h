// A host that keeps reads of several blocks queued, over a table of raw
// words in which every register of the blocks holds its own address.  All
// the blocks are reads of 16 registers, so that a reply to one taken for the
// answer to another passes every check of the frame and stores one block's
// words as another's; a word that lands in another register's property then
// shows, and says whose it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norbdevice.h"
#include "ptymodbusslave.h"

class PropertyTable;

namespace blockgets {

typedef std::chrono::steady_clock Clock;

// Raw words, read only, of 8 blocks: 6 properties in each, the first asked
// for the block's read.
void rows(PropertyTable& t);
// Every register of the blocks holds its own address.
void preload(PtyModbusSlave& controller);

struct Seen {
    unsigned compared = 0;
    unsigned wrong = 0;
    unsigned timeouts = 0;  // reports of reads that failed on a time-out
    std::string firstWrong;
};

// A value got the way a host gets it after a report.  One reported valid is
// counted wrong unless `ownWord` says that its register `reg` held that word;
// its word, if it was reported valid.
std::optional<unsigned short> check(NorbDevice& device, unsigned property, unsigned short reg,
                                    const std::function<bool(unsigned short word)>& ownWord, Seen& seen);

// Asks every block for a new read (a refresh of its first property) as soon
// as the last one was reported, and gets each property that a poll reports.
// Every block stays queued, so the worker serves different blocks back to
// back.
class KeptQueued {
public:
    // A block's read, from its refresh to its report.
    struct Get {
        Clock::time_point asked;
        Clock::time_point reported;
        unsigned code = 0;
    };

    KeptQueued(NorbDevice& device, const PtyModbusSlave& controller);

    // Refreshes every block that is due; the result of each refresh.
    std::vector<unsigned> askDue();
    // One poll of the updated properties: the reports of the blocks are
    // taken here, those of other properties go to `other`.  The number of
    // reports.
    unsigned poll(const std::function<void(unsigned property, unsigned code)>& other = {});

    const Seen& seen() const { return m_seen; }
    // The reads reported so far, in the order of their reports.
    const std::vector<Get>& reported() const { return m_reported; }
    // When each read asked and not yet reported was asked.
    std::vector<Clock::time_point> unreported() const;

private:
    void take(unsigned property, unsigned code);

    NorbDevice& m_device;
    const PtyModbusSlave& m_controller;
    Seen m_seen;
    std::vector<size_t> m_due;
    std::vector<Clock::time_point> m_asked;  // by block; time_point() while none is asked
    std::vector<Get> m_reported;
};

// Keeps the blocks queued for `span`, as KeptQueued does.
Seen getForAWhile(NorbDevice& device, const PtyModbusSlave& controller, std::chrono::milliseconds span);

}  // namespace blockgets
