#include "norbwordarrivals.h"

#include <algorithm>

namespace {

constexpr size_t kRegisterSpace = 0x10000;

}  // namespace

WordArrival WordArrivals::noteRead(unsigned short start, size_t count)
{
    if (count == 0)
        return m_latest;  // nothing arrived
    const size_t end = std::min(kRegisterSpace, static_cast<size_t>(start) + count);
    if (m_readArrivals.size() < end)
        m_readArrivals.resize(end, 0);
    const WordArrival arrival = next();
    std::fill(m_readArrivals.begin() + start, m_readArrivals.begin() + end, arrival);
    return arrival;
}
