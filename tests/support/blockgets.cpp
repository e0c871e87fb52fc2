/*
 * Maps a run of property numbers onto eight register blocks, and drives a device so that a refresh
 * of each block is asked for again once its previous one is reported. The number arithmetic at the
 * top is shared by the table setup and the report handling, so both agree on which register a
 * property reads. KeptQueued passes blocks round a loop: askDue empties the due list, poll hands
 * reports to take, and take compares the value and makes the block due again.
 */
#include "blockgets.h"

#include <cstdint>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "norbpropertytable.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "velorresultcodes.h"

namespace blockgets {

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
bool isBlockProperty(unsigned property)
{
    return property >= kFirstProperty && property < kFirstProperty + kBlockCount * kPerBlock;
}
// Valid only after isBlockProperty has said yes: below kFirstProperty the unsigned subtraction
// wraps. Property 0x8D is 13 past the first, so block 2, slot 1, and registerOf gives 0x1040 + 3 =
// 0x1043.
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

// Blocks can share a segment: 0x2000, 0x2010 and 0x2020 all give SEG_2000, while 0x1020 has one to
// itself.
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

}  // namespace

void rows(PropertyTable& t)
{
    for (size_t b = 0; b < kBlockCount; ++b)
        for (size_t s = 0; s < kPerBlock; ++s)
            addTestRow(t, propertyAt(b, s), RO)
                ->addAddress(t.segment(segmentOf(kBlocks[b]), 0), static_cast<unsigned short>(kBlocks[b] + kOffsets[s]),
                             0xFFFF);
}

void preload(PtyModbusSlave& controller)
{
    for (unsigned short start : kBlocks) {
        std::vector<uint16_t> words;
        for (unsigned short r = start; r < start + 16; ++r)
            words.push_back(r);
        controller.setRegisters(start, words);
    }
}

std::optional<unsigned short> check(NorbDevice& device, unsigned property, unsigned short reg,
                                    const std::function<bool(unsigned short word)>& ownWord, Seen& seen)
{
    VelorVariant v = {};
    // A failed get counts neither as compared nor as wrong.
    if (VELOR_FAILED(device.getPropertyAspect(property, ASP_Value, &v, 0)))
        return std::nullopt;
    ++seen.compared;
    const unsigned short word = static_cast<unsigned short>(kzw_low_word(&v));
    // Every mismatch is counted, but only the first five are put into the text.
    if (!ownWord(word) && ++seen.wrong <= 5) {
        char line[80];
        std::snprintf(line, sizeof line, "register %04X read as %04X; ", reg, word);
        seen.firstWrong += line;
    }
    return word;
}

// All blocks start out due, so the first askDue refreshes all eight. Both references must outlive
// this object.
KeptQueued::KeptQueued(NorbDevice& device, const PtyModbusSlave& controller)
    : m_device(device), m_controller(controller), m_asked(kBlockCount)
{
    for (size_t b = 0; b < kBlockCount; ++b)
        m_due.push_back(b);
}

std::vector<unsigned> KeptQueued::askDue()
{
    std::vector<unsigned> results;
    for (size_t b : m_due) {
        VelorVariant v = {};
        // Stamped before the call, so the measured time includes the refresh itself.
        m_asked[b] = Clock::now();
        results.push_back(m_device.getPropertyAspect(propertyAt(b, 0), ASP_Value, &v, GSDP_REFRESH));
    }
    // Emptied whatever the refreshes returned; a block comes back only through take.
    m_due.clear();
    return results;
}

unsigned KeptQueued::poll(const std::function<void(unsigned property, unsigned code)>& other)
{
    unsigned ids[64], codes[64];
    const unsigned n = m_device.pollUpdatedProperties(ids, codes, 64);
    for (unsigned i = 0; i < n; ++i) {
        if (isBlockProperty(ids[i]))
            take(ids[i], codes[i]);
        else if (other)
            other(ids[i], codes[i]);
    }
    return n;
}

void KeptQueued::take(unsigned property, unsigned code)
{
    if (code == VELOR_E_TIMEOUT)
        ++m_seen.timeouts;
    const unsigned short reg = registerOf(property);
    // Compared with what the controller holds now, not when the read was made.
    check(
        m_device, property, reg, [&](unsigned short word) { return word == m_controller.registers(reg, 1).at(0); },
        m_seen);
    // Only slot 0 is ever refreshed, so its report alone ends the block's read; the other slots
    // are just compared.
    if (slotOf(property) != 0)
        return;
    const size_t block = blockOf(property);
    m_due.push_back(block);
    // A report with no ask open still makes the block due, but has no start time to record.
    if (m_asked[block] != Clock::time_point()) {
        m_reported.push_back(Get{m_asked[block], Clock::now(), code});
        m_asked[block] = Clock::time_point();
    }
}

// In block order, not in the order of asking.
std::vector<Clock::time_point> KeptQueued::unreported() const
{
    std::vector<Clock::time_point> open;
    for (const Clock::time_point& asked : m_asked)
        if (asked != Clock::time_point())
            open.push_back(asked);
    return open;
}

Seen getForAWhile(NorbDevice& device, const PtyModbusSlave& controller, std::chrono::milliseconds span)
{
    KeptQueued gets(device, controller);
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        for (unsigned result : gets.askDue())
            EXPECT_EQ(result, VELOR_E_PENDING);
        // Sleeps only after an empty poll, so waiting reports are drained without delay. Reads
        // still open when the span ends are not waited for.
        if (gets.poll() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return gets.seen();
}

}  // namespace blockgets
