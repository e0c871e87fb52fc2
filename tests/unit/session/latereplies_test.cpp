// Late replies on the wire: a line on which the controller answers about a
// quarter of the requests after the worker's reply deadline, and a host that
// keeps getting values from several blocks all the while.  All the blocks
// are reads of 16 registers, so a late reply taken for the answer to a later
// request would pass every check of the frame and store one block's words
// as another's.  No value reported valid may hold another register's word.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "delayedrepliesline.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "velorresultcodes.h"
#include "wiredsessions.h"

namespace {

// The read blocks, each of 16 registers.
const unsigned short kBlocks[] = {0x1000, 0x1020, 0x1040, 0x2000, 0x2010, 0x2020, 0x3000, 0x3010};
// The registers of each block that have a property.
const unsigned short kOffsets[] = {0, 3, 6, 9, 12, 15};
constexpr size_t kBlockCount = sizeof kBlocks / sizeof kBlocks[0];
constexpr size_t kPerBlock = sizeof kOffsets / sizeof kOffsets[0];
constexpr unsigned kFirstProperty = 0x80;

unsigned propertyAt(size_t block, size_t slot)
{
    return static_cast<unsigned>(kFirstProperty + block * kPerBlock + slot);
}
size_t blockOf(unsigned property)
{
    return (property - kFirstProperty) / kPerBlock;
}
size_t slotOf(unsigned property)
{
    return (property - kFirstProperty) % kPerBlock;
}
unsigned short registerOf(unsigned property)
{
    return static_cast<unsigned short>(kBlocks[blockOf(property)] + kOffsets[slotOf(property)]);
}

SegmentCode segmentOf(unsigned short start)
{
    if (start < 0x1020)
        return SEG_1000;
    if (start < 0x1040)
        return SEG_1020;
    if (start < 0x2000)
        return SEG_1040;
    return start < 0x3000 ? SEG_2000 : SEG_3000;
}

// Raw words, read only: what the host gets is the register as it is.
void rows(PropertyTable& t)
{
    for (size_t b = 0; b < kBlockCount; ++b)
        for (size_t s = 0; s < kPerBlock; ++s)
            addTestRow(t, propertyAt(b, s), RO)
                ->addAddress(t.segment(segmentOf(kBlocks[b]), 0), static_cast<unsigned short>(kBlocks[b] + kOffsets[s]),
                             0xFFFF);
}

// Every register of the blocks holds its own address, so that a word of
// another register shows, and says whose it is.
void preload(PtyModbusSlave& controller)
{
    for (unsigned short start : kBlocks) {
        std::vector<uint16_t> words;
        for (unsigned short r = start; r < start + 16; ++r)
            words.push_back(r);
        controller.setRegisters(start, words);
    }
}

struct Seen {
    unsigned compared = 0;
    unsigned wrong = 0;
    unsigned timeouts = 0;  // reports of reads that failed on a time-out
    std::string firstWrong;
};

// A get the way a host makes it after a report; a value it reports valid is
// compared with the controller's register.
void check(NorbDevice& device, const PtyModbusSlave& controller, unsigned property, Seen& seen)
{
    VelorVariant v = {};
    if (VELOR_FAILED(device.getPropertyAspect(property, ASP_Value, &v, 0)))
        return;
    const unsigned short reg = registerOf(property);
    const unsigned held = controller.registers(reg, 1).at(0);
    ++seen.compared;
    if (kzw_low_word(&v) == held)
        return;
    if (++seen.wrong <= 5) {
        char line[80];
        std::snprintf(line, sizeof line, "register %04X read as %04X; ", reg, kzw_low_word(&v));
        seen.firstWrong += line;
    }
}

// For `span`, asks every block for a new read (a refresh of its first
// property) as soon as the last one was reported, and gets each property
// that a poll reports.  Every block stays queued, so the worker serves
// different blocks back to back.
Seen getForAWhile(NorbDevice& device, const PtyModbusSlave& controller, std::chrono::milliseconds span)
{
    Seen seen;
    std::vector<size_t> due;
    for (size_t b = 0; b < kBlockCount; ++b)
        due.push_back(b);
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        for (size_t b : due) {
            VelorVariant v = {};
            EXPECT_EQ(device.getPropertyAspect(propertyAt(b, 0), ASP_Value, &v, GSDP_REFRESH), VELOR_E_PENDING);
        }
        due.clear();
        unsigned ids[64], codes[64];
        const unsigned n = device.pollUpdatedProperties(ids, codes, 64);
        for (unsigned i = 0; i < n; ++i) {
            if (codes[i] == VELOR_E_TIMEOUT)
                ++seen.timeouts;
            check(device, controller, ids[i], seen);
            if (slotOf(ids[i]) == 0)
                due.push_back(blockOf(ids[i]));
        }
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seen;
}

TEST(LateRepliesOnTheWire, NoValueReportedValidHoldsAnotherRegistersWord)
{
    DelayedRepliesLine line;
    WiredSessions wired(rows, line);
    preload(wired.controller());

    const Seen seen = getForAWhile(wired.device(), wired.controller(), std::chrono::seconds(6));

    RecordProperty("values_compared", static_cast<int>(seen.compared));
    RecordProperty("values_wrong", static_cast<int>(seen.wrong));
    RecordProperty("replies_held_back", static_cast<int>(line.heldBack()));
    RecordProperty("requests_sent_again", static_cast<int>(line.resent()));
    std::printf("[ counts   ] %u values compared, %u another register's word; %u requests, %u replies held back, "
                "%u requests sent again, %u reads reported a time-out\n",
                seen.compared, seen.wrong, line.requests(), line.heldBack(), line.resent(), seen.timeouts);

    EXPECT_EQ(seen.wrong, 0u) << seen.firstWrong;
    EXPECT_GE(seen.compared, 30u) << "too few values to tell";
    EXPECT_GT(line.heldBack(), 0u) << "the line held no reply back";
    EXPECT_GT(line.resent(), 0u) << "no attempt timed out";
}

}  // namespace
