// The list of updated properties: one report per property, in order of
// first arrival, for the host to poll.  Its mutex is a leaf: held only for
// the list work, with nothing else called meanwhile.
//
// Every finished transaction reports a few dozen properties (a read of a
// block serves all the properties in it, some of them twice), and a host
// refreshes the same properties again and again.  So each property keeps its
// record between reports: the index finds it without searching the list,
// and a record taken out by a poll or a get is moved, not freed, ready for
// the property's next report.
#include "norbdevice.h"

#include <iterator>

#include <boost/thread/lock_guard.hpp>

#include "hostentryguard.h"

namespace {

// Records kept for properties without a report: enough for the blocks a host
// refreshes in turn, few enough to stay a small part of a session's memory.
constexpr size_t kSpareUpdatedRecords = 1024;

}  // namespace

void NorbDevice::addUpdatedProperty(unsigned int property, unsigned int status)
{
    boost::lock_guard<boost::mutex> lock(m_updatedMutex);
    addUpdatedPropertyLocked(property, status);
}

void NorbDevice::addUpdatedProperties(const std::vector<unsigned>& properties, unsigned int status)
{
    boost::lock_guard<boost::mutex> lock(m_updatedMutex);
    for (unsigned int property : properties)
        addUpdatedPropertyLocked(property, status);
}

void NorbDevice::addUpdatedPropertyLocked(unsigned int property, unsigned int status)
{
    const auto known = m_updatedIndex.find(property);
    if (known != m_updatedIndex.end()) {
        const UpdatedList::iterator record = known->second;
        record->report.status = status;
        if (!record->listed) {
            m_updatedProperties.splice(m_updatedProperties.end(), m_spareUpdatedRecords, record);
            record->listed = true;
        }
        return;  // a listed report keeps its place
    }
    m_updatedProperties.push_back(UpdatedRecord{UpdatedPropertiesInfo{property, status}, true});
    try {
        m_updatedIndex.emplace(property, std::prev(m_updatedProperties.end()));
    } catch (...) {
        // A report missing from the index would never be overwritten.
        m_updatedProperties.pop_back();
        throw;
    }
}

void NorbDevice::unlistUpdatedRecord(UpdatedList::iterator record)
{
    record->listed = false;
    m_spareUpdatedRecords.splice(m_spareUpdatedRecords.end(), m_updatedProperties, record);
}

void NorbDevice::trimSpareUpdatedRecords()
{
    if (m_spareUpdatedRecords.size() <= kSpareUpdatedRecords)
        return;
    for (const UpdatedRecord& record : m_spareUpdatedRecords)
        m_updatedIndex.erase(record.report.property);
    m_spareUpdatedRecords.clear();
}

bool NorbDevice::removeUpdatedProperty(unsigned int property, unsigned int& status)
{
    boost::lock_guard<boost::mutex> lock(m_updatedMutex);
    const auto known = m_updatedIndex.find(property);
    if (known == m_updatedIndex.end() || !known->second->listed)
        return false;
    status = known->second->report.status;
    unlistUpdatedRecord(known->second);
    trimSpareUpdatedRecords();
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
        UpdatedList::iterator it = m_updatedProperties.begin();
        for (; n < max && it != m_updatedProperties.end(); ++it, ++n) {
            ids[n] = it->report.property;
            results[n] = it->report.status;
            it->listed = false;
        }
        m_spareUpdatedRecords.splice(m_spareUpdatedRecords.end(), m_updatedProperties,
                                     m_updatedProperties.begin(), it);
        trimSpareUpdatedRecords();
        return n;
    });
}
