// The list of updated properties: one report per property, in order of
// first arrival, for the host to poll.  Its mutex is a leaf: held only for
// the list work, with nothing else called meanwhile.
#include "norbdevice.h"

#include <algorithm>

#include <boost/thread/lock_guard.hpp>

#include "hostentryguard.h"

namespace {

struct reports_property {
    explicit reports_property(unsigned int property) : m_Property(property) {}
    bool operator()(const NorbDevice::UpdatedPropertiesInfo& info) const { return info.property == m_Property; }
    unsigned int m_Property;
};

}  // namespace

void NorbDevice::addUpdatedProperty(unsigned int property, unsigned int status)
{
    boost::lock_guard<boost::mutex> lock(m_updatedMutex);
    auto it = std::find_if(m_updatedProperties.begin(), m_updatedProperties.end(), reports_property(property));
    if (it != m_updatedProperties.end())
        it->status = status;
    else
        m_updatedProperties.push_back(UpdatedPropertiesInfo{property, status});
}

bool NorbDevice::removeUpdatedProperty(unsigned int property, unsigned int& status)
{
    boost::lock_guard<boost::mutex> lock(m_updatedMutex);
    auto it = std::find_if(m_updatedProperties.begin(), m_updatedProperties.end(), reports_property(property));
    if (it == m_updatedProperties.end())
        return false;
    status = it->status;
    m_updatedProperties.erase(it);
    return true;
}

unsigned int NorbDevice::pollUpdatedProperties(unsigned int* ids, unsigned int* results, unsigned int max)
{
    return guardedHostCall([&] {
        // Without both arrays nothing is taken out, so no report is lost.
        if (ids == nullptr || results == nullptr)
            return 0u;
        boost::lock_guard<boost::mutex> lock(m_updatedMutex);
        unsigned int n = 0;
        while (n < max && !m_updatedProperties.empty()) {
            ids[n] = m_updatedProperties.front().property;
            results[n] = m_updatedProperties.front().status;
            m_updatedProperties.pop_front();
            ++n;
        }
        return n;
    });
}
