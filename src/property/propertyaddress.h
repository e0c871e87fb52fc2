// One address pool of a property entry: the segment it lies in and one to
// four pairs of register and 16-bit mask.
//
// The pairs are given most significant first and stored least significant
// first: with four pairs the vectors read (fourth, third, second, first), so
// that element 0 holds the lowest bits of the raw value for the bit-mask
// algorithms.
#pragma once

#include <memory_resource>
#include <vector>

#include "listview.h"
#include "tablememory.h"

class DataSegment;
class PropertyEntry;

// True for x with low <= x <= high.
template <typename T>
struct is_within_range {
    is_within_range(T low, T high) : m_Low(low), m_High(high) {}
    bool operator()(const T& x) const { return m_Low <= x && x <= m_High; }

    T m_Low;
    T m_High;
};

class PropertyAddress : public TableAllocated<> {
public:
    // Parent, segment, first register and mask, then up to three further
    // pairs; a pair of -1, -1 is absent, and so is every pair after it.
    // Joins the segment's index.  The pairs are kept in the parent's memory.
    PropertyAddress(PropertyEntry* pParent, const DataSegment* pSegment, unsigned short index1,
                    unsigned short mask1, int index2 = -1, int mask2 = -1, int index3 = -1,
                    int mask3 = -1, int index4 = -1, int mask4 = -1);
    // Leaves the segment's index.
    ~PropertyAddress();

    void joinToSegment(const DataSegment* pSegment);

    const DataSegment* segment() const;
    unsigned propertyID() const;
    std::vector<unsigned short> indicies() const { return indexList(); }
    std::vector<unsigned short> masks() const { return ListView<unsigned short>(m_Masks); }
    // The registers as stored, without a copy.
    ListView<unsigned short> indexList() const { return ListView<unsigned short>(m_Indicies); }

    // Some register is shared with other values (a mask of at most 0xFE), so
    // a write has to merge into the register's present word.
    bool hasSharedAddress() const;
    bool hasIndexWithinRange(unsigned short low, unsigned short high) const;

private:
    PropertyAddress(const PropertyAddress&) = delete;
    PropertyAddress& operator=(const PropertyAddress&) = delete;

    PropertyEntry* m_pParent;
    const DataSegment* m_pSegment;
    std::pmr::vector<unsigned short> m_Indicies;
    std::pmr::vector<unsigned short> m_Masks;
};
