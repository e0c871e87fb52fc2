// The list of updated properties: one report per property, in order of
// first arrival, for the host to poll.  Its mutex is a leaf: held only for
// the list work, with nothing else called meanwhile.
//
// A later report replaces a listed one, with one exception: a write's
// failure stays until the host has taken it (a poll, or a plain get).  A
// set queues its writes and a read-back behind them; when the controller
// refuses the writes, the read-back still succeeds, and its report would
// tell the host 0 for a value that was never written.
//
// Every finished transaction reports a few dozen properties (a read of a
// block serves all the properties in it, some of them twice), and a host
// refreshes the same properties again and again.  So each property keeps its
// record between reports: the index finds it without searching the list,
// and a record taken out by a poll or a get stays in place, ready for the
// property's next report.  Records and index are two contiguous blocks: an
// exchange comes after the worker's pause, when little of the session's
// data is still in the processor's caches.
#include "norbdevice.h"

#include <algorithm>

#include <boost/thread/lock_guard.hpp>

#include "hostentryguard.h"
#include "velorresultcodes.h"

namespace {

// Records kept for properties without a report: enough for the blocks a host
// refreshes in turn, few enough to stay a small part of a session's memory.
constexpr size_t kSpareUpdatedRecords = 1024;

typedef std::vector<std::pair<unsigned int, unsigned int>> UpdatedIndex;

UpdatedIndex::iterator placeOf(UpdatedIndex& index, unsigned int property)
{
    return std::lower_bound(index.begin(), index.end(), property,
                            [](const UpdatedIndex::value_type& item, unsigned int p) { return item.first < p; });
}

bool holds(const UpdatedIndex& index, UpdatedIndex::const_iterator at, unsigned int property)
{
    return at != index.end() && at->first == property;
}

}  // namespace

void NorbDevice::addUpdatedProperty(unsigned int property, unsigned int status)
{
    boost::lock_guard<boost::mutex> lock(m_updatedMutex);
    addUpdatedPropertyLocked(property, status, false);
}

void NorbDevice::addUpdatedProperties(const std::vector<unsigned>& properties, unsigned int status, bool write)
{
    boost::lock_guard<boost::mutex> lock(m_updatedMutex);
    for (unsigned int property : properties)
        addUpdatedPropertyLocked(property, status, write);
}

void NorbDevice::addUpdatedPropertyLocked(unsigned int property, unsigned int status, bool write)
{
    const bool writeFailure = write && VELOR_FAILED(status);
    const UpdatedIndex::iterator at = placeOf(m_updatedIndex, property);
    if (holds(m_updatedIndex, at, property)) {
        UpdatedRecord& record = m_updatedRecords[at->second];
        if (record.listed && record.writeFailure)
            return;  // the host has not seen that failure yet
        record.report.status = status;
        record.writeFailure = writeFailure;
        if (!record.listed)
            listUpdatedRecord(at->second);
        return;  // a listed report keeps its place
    }
    const unsigned int place = static_cast<unsigned int>(m_updatedRecords.size());
    m_updatedRecords.push_back(UpdatedRecord{UpdatedPropertiesInfo{property, status}, 0, 0, false, writeFailure});
    try {
        m_updatedIndex.insert(at, std::make_pair(property, place));
    } catch (...) {
        // A record missing from the index would never be found again.
        m_updatedRecords.pop_back();
        throw;
    }
    listUpdatedRecord(place);
}

void NorbDevice::listUpdatedRecord(unsigned int place)
{
    UpdatedRecord& record = m_updatedRecords[place];
    record.previous = m_lastUpdated;
    record.next = kNoUpdatedRecord;
    record.listed = true;
    if (m_lastUpdated != kNoUpdatedRecord)
        m_updatedRecords[m_lastUpdated].next = place;
    else
        m_firstUpdated = place;
    m_lastUpdated = place;
    ++m_listedUpdated;
}

void NorbDevice::unlistUpdatedRecord(unsigned int place)
{
    UpdatedRecord& record = m_updatedRecords[place];
    if (record.previous != kNoUpdatedRecord)
        m_updatedRecords[record.previous].next = record.next;
    else
        m_firstUpdated = record.next;
    if (record.next != kNoUpdatedRecord)
        m_updatedRecords[record.next].previous = record.previous;
    else
        m_lastUpdated = record.previous;
    record.listed = false;
    --m_listedUpdated;
}

void NorbDevice::trimSpareUpdatedRecords()
{
    if (m_updatedRecords.size() - m_listedUpdated <= kSpareUpdatedRecords)
        return;
    std::vector<UpdatedRecord> records;
    records.reserve(m_listedUpdated);
    for (unsigned int p = m_firstUpdated; p != kNoUpdatedRecord; p = m_updatedRecords[p].next)
        records.push_back(m_updatedRecords[p]);
    UpdatedIndex index;
    index.reserve(records.size());
    for (unsigned int p = 0; p < records.size(); ++p) {
        records[p].previous = p == 0 ? kNoUpdatedRecord : p - 1;
        records[p].next = p + 1 == records.size() ? kNoUpdatedRecord : p + 1;
        index.push_back(std::make_pair(records[p].report.property, p));
    }
    std::sort(index.begin(), index.end());
    m_updatedRecords.swap(records);
    m_updatedIndex.swap(index);
    m_firstUpdated = m_updatedRecords.empty() ? kNoUpdatedRecord : 0;
    m_lastUpdated = m_updatedRecords.empty() ? kNoUpdatedRecord : static_cast<unsigned int>(m_updatedRecords.size() - 1);
}

bool NorbDevice::removeUpdatedProperty(unsigned int property, unsigned int& status)
{
    return takeUpdatedReport(property, status, false);
}

bool NorbDevice::takeReportForGet(unsigned int property, unsigned int& status)
{
    return takeUpdatedReport(property, status, true);
}

bool NorbDevice::takeUpdatedReport(unsigned int property, unsigned int& status, bool leaveWritePending)
{
    // The usual case of a get: nothing is listed.  A report listed while we
    // look is one the get came before, as it would be behind the mutex.
    if (m_listedUpdated.load(std::memory_order_acquire) == 0)
        return false;
    boost::lock_guard<boost::mutex> lock(m_updatedMutex);
    const UpdatedIndex::iterator at = placeOf(m_updatedIndex, property);
    if (!holds(m_updatedIndex, at, property) || !m_updatedRecords[at->second].listed)
        return false;
    const UpdatedRecord& record = m_updatedRecords[at->second];
    // A get that answered VELOR_E_PENDING would promise a report that never
    // comes; one that went on would hide that the value was never written.
    if (leaveWritePending && record.writeFailure && record.report.status == VELOR_E_PENDING)
        return false;
    status = record.report.status;
    unlistUpdatedRecord(at->second);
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
        unsigned int p = m_firstUpdated;
        for (; n < max && p != kNoUpdatedRecord; ++n) {
            UpdatedRecord& record = m_updatedRecords[p];
            ids[n] = record.report.property;
            results[n] = record.report.status;
            record.listed = false;
            p = record.next;
        }
        // The first n records leave together: the rest of the chain starts at p.
        m_firstUpdated = p;
        if (p != kNoUpdatedRecord)
            m_updatedRecords[p].previous = kNoUpdatedRecord;
        else
            m_lastUpdated = kNoUpdatedRecord;
        m_listedUpdated -= n;
        trimSpareUpdatedRecords();
        return n;
    });
}
