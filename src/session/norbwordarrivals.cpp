#include "norbwordarrivals.h"

#include <algorithm>

namespace {

constexpr size_t kRegisterSpace = 0x10000;

}  // namespace

void WordArrivals::noteRead(unsigned short start, size_t count, WordArrival arrival)
{
    if (count == 0)
        return;
    const size_t end = std::min(kRegisterSpace, static_cast<size_t>(start) + count);
    if (m_readArrivals.size() < end)
        m_readArrivals.resize(end, 0);
    std::fill(m_readArrivals.begin() + start, m_readArrivals.begin() + end, arrival);
}
