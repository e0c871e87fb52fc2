// A register segment: a run of consecutive 16-bit registers with a start
// register, a size and a preferred read block, indexing which address pools
// use which of its registers.
#pragma once

#include <map>
#include <memory_resource>
#include <vector>

class PropertyAddress;

// Start registers used as segment keys.  0x4000 and 0x1200 together with a
// record index name one segment of the history and special-block families.
enum SegmentCode : unsigned short {
    SEG_1000 = 0x1000,  // live values
    SEG_1020 = 0x1020,
    SEG_1040 = 0x1040,
    SEG_1200 = 0x1200,  // special-block family
    SEG_1F21 = 0x1F21,  // action command registers
    SEG_1F23 = 0x1F23,
    SEG_1F30 = 0x1F30,
    SEG_2000 = 0x2000,  // settings, first copy
    SEG_3000 = 0x3000,  // settings, second copy
    SEG_4000 = 0x4000,  // history family
    SEG_5000 = 0x5000,
};

class DataSegment {
public:
    // The index is kept in `pMemory` (a table's segments in the table's).
    DataSegment(unsigned short address, unsigned short size,
                std::pmr::memory_resource* pMemory = std::pmr::get_default_resource());
    virtual ~DataSegment();

    // Widens an inclusive register range in place to the read block that
    // covers it: at most preferredSize() registers, never past the segment's
    // last register.
    virtual void adjustToPreferredRange(unsigned short& retStart, unsigned short& retFinish) const;

    unsigned short address() const { return m_Address; }
    unsigned short size() const { return m_Size; }
    // The read block: 16 registers, or the whole segment when it is smaller.
    unsigned short preferredSize() const;
    // The last register; the start itself for an empty segment.
    unsigned short maxAddress() const;
    bool isCorrectSegmentForCode(unsigned short code) const { return m_Address == code; }

    // Index maintenance, called by the pools themselves when they are
    // created and destroyed; the segment never owns a pool.
    void addPropertyAddress(PropertyAddress* pAddr) const;
    void removePropertyAddress(PropertyAddress* pAddr) const;

    // The property id of every index item on the registers low to high
    // (inclusive), in register order and, per register, in the order the
    // items were added; one id per item, repeats kept.
    std::vector<unsigned> getPropertiesInIndexRange(unsigned short low, unsigned short high) const;

private:
    unsigned short m_Address;
    unsigned short m_Size;
    unsigned short m_PreferredSize;
    // Pools hold const segments, yet join and leave the index.
    mutable std::pmr::multimap<unsigned short, PropertyAddress*> m_Addresses;
};
