#include "datasegment.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "fatalassert.h"
#include "propertyaddress.h"

namespace {

constexpr unsigned short PREFERRED_BLOCK = 16;

}  // namespace

DataSegment::DataSegment(unsigned short address, unsigned short size, std::pmr::memory_resource* pMemory)
    : m_Address(address), m_Size(size), m_PreferredSize(PREFERRED_BLOCK), m_Addresses(pMemory)
{
}

DataSegment::~DataSegment()
{
}

unsigned short DataSegment::preferredSize() const
{
    return std::min(m_Size, m_PreferredSize);
}

unsigned short DataSegment::maxAddress() const
{
    if (m_Size == 0)
        return m_Address;
    return static_cast<unsigned short>(m_Address + m_Size - 1);
}

// Bounds are computed in 32 bits, so a range near the top of the register
// space cannot wrap around; inside the register map the results are those
// of the 16-bit rules.
void DataSegment::adjustToPreferredRange(unsigned short& retStart, unsigned short& retFinish) const
{
    ZUNT_ASSERT(&retStart != &retFinish);
    ZUNT_ASSERT(retStart <= retFinish);
    ZUNT_ASSERT(retFinish - retStart < m_PreferredSize);

    const uint32_t p = preferredSize();
    if (p == 0)
        return;
    const uint32_t start = retStart;
    const uint32_t finish = retFinish;
    if (finish - start + 1 == p)
        return;  // already a whole block, aligned or not

    // Rounding down by -p: for the blocks of 14, 6 and 5 registers this
    // clears the bits that are clear in -p, so a block need not begin at the
    // segment's start.
    uint32_t a = start & (0u - p);
    if (a < m_Address)
        a = m_Address;
    const uint32_t e = a + p - 1;

    uint32_t newStart = start;
    uint32_t newFinish;
    if (start >= a && finish <= e) {
        newStart = a;
        newFinish = e;
    } else {
        newFinish = start + p - 1;  // crosses a block boundary
    }
    newFinish = std::min<uint32_t>(newFinish, maxAddress());
    retStart = static_cast<unsigned short>(newStart);
    retFinish = static_cast<unsigned short>(newFinish);
}

void DataSegment::addPropertyAddress(PropertyAddress* pAddr) const
{
    ZUNT_ASSERT(pAddr);
    // A multimap keeps the items of one register in the order of insertion.
    for (unsigned short reg : pAddr->indexList())
        m_Addresses.insert(std::make_pair(reg, pAddr));
}

void DataSegment::removePropertyAddress(PropertyAddress* pAddr) const
{
    ZUNT_ASSERT(pAddr);
    for (unsigned short reg : pAddr->indexList()) {
        auto range = m_Addresses.equal_range(reg);
        for (auto it = range.first; it != range.second;) {
            if (it->second == pAddr)
                it = m_Addresses.erase(it);
            else
                ++it;
        }
    }
}

std::vector<unsigned> DataSegment::getPropertiesInIndexRange(unsigned short low, unsigned short high) const
{
    std::vector<unsigned> ids;
    if (low > high)
        return ids;
    const auto begin = m_Addresses.lower_bound(low);
    const auto end = m_Addresses.upper_bound(high);
    // Counted first: a read block lists a few dozen items, and growing the
    // list item by item would allocate it several times over.
    ids.reserve(static_cast<size_t>(std::distance(begin, end)));
    for (auto it = begin; it != end; ++it)
        ids.push_back(it->second->propertyID());
    return ids;
}
