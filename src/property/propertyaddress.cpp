/*
 * Ties registers of one segment to a property entry and keeps the segment's register index in step
 * with the pool's lifetime. The constructor stores the pairs in reverse and then joins the index;
 * the destructor leaves it through the same register list. The segment must therefore outlive the
 * pool, and the list must not change in between.
 */
#include "propertyaddress.h"

#include <algorithm>

#include "datasegment.h"
#include "fatalassert.h"
#include "propertyentry.h"

namespace {

bool present(int index, int mask) { return index >= 0 && mask >= 0; }

// Accepts a null parent because it runs in the initialiser list, before the constructor body
// asserts pParent.
std::pmr::memory_resource* memoryOf(const PropertyEntry* pParent)
{
    return pParent ? pParent->memory() : std::pmr::get_default_resource();
}

}  // namespace

PropertyAddress::PropertyAddress(PropertyEntry* pParent, const DataSegment* pSegment, unsigned short index1,
                                 unsigned short mask1, int index2, int mask2, int index3, int mask3, int index4,
                                 int mask4)
    : m_pParent(pParent), m_pSegment(pSegment), m_Indicies(memoryOf(pParent)), m_Masks(memoryOf(pParent))
{
    ZUNT_ASSERT(pSegment);
    ZUNT_ASSERT(pParent);

    // A pair counts only when every pair before it counts.
    unsigned count = 1;
    if (present(index2, mask2)) {
        ++count;
        if (present(index3, mask3)) {
            ++count;
            if (present(index4, mask4))
                ++count;
        }
    }
    const int indexes[4] = {index1, index2, index3, index4};
    const int masks[4] = {mask1, mask2, mask3, mask4};
    // Least significant (last) pair first.
    m_Indicies.reserve(count);
    m_Masks.reserve(count);
    // Two pairs, 0x1000 then 0x1001, are stored as 0x1001, 0x1000. The test precedes the
    // decrement, so the unsigned k ends the loop after 0.
    for (unsigned k = count; k-- > 0;) {
        m_Indicies.push_back(static_cast<unsigned short>(indexes[k]));
        m_Masks.push_back(static_cast<unsigned short>(masks[k]));
    }
    // Comes last, since the segment reads indexList() to build its index.
    joinToSegment(pSegment);
}

PropertyAddress::~PropertyAddress()
{
    if (m_pSegment)
        m_pSegment->removePropertyAddress(this);
}

void PropertyAddress::joinToSegment(const DataSegment* pSegment)
{
    ZUNT_ASSERT(pSegment);
    pSegment->addPropertyAddress(this);
}

const DataSegment* PropertyAddress::segment() const
{
    ZUNT_ASSERT(m_pSegment);
    return m_pSegment;
}

unsigned PropertyAddress::propertyID() const
{
    ZUNT_ASSERT(m_pParent);
    return m_pParent->property();
}

bool PropertyAddress::hasSharedAddress() const
{
    return std::any_of(m_Masks.begin(), m_Masks.end(), [](unsigned short m) { return m <= 0xFE; });
}

bool PropertyAddress::hasIndexWithinRange(unsigned short low, unsigned short high) const
{
    return std::any_of(m_Indicies.begin(), m_Indicies.end(), is_within_range<unsigned short>(low, high));
}
