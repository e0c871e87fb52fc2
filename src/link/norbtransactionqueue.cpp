#include "norbtransactionqueue.h"

#include <algorithm>

#include <boost/chrono/duration.hpp>
#include <boost/thread/lock_types.hpp>

#include "fatalassert.h"
#include "norbdevicetransaction.h"

namespace {
// How long an idle taker waits before it gets control back.
const boost::chrono::seconds kIdleTakeWait(1);
}  // namespace

bool isTooEarlyToAdd(const DeviceTransaction* a, const DeviceTransaction* b)
{
    return a->priority() < b->priority();
}

TransactionQueue::TransactionQueue() {}

TransactionQueue::~TransactionQueue() {}

void TransactionQueue::enqueue(DeviceTransaction* transaction, bool urgent)
{
    {
        boost::unique_lock<boost::mutex> lock(m_mutex);
        if (urgent)
            transaction->setPriority(kUrgentPriority);
        auto place = std::lower_bound(m_queue.begin(), m_queue.end(), transaction, isTooEarlyToAdd);
        m_queue.insert(place, transaction);
    }
    // Notified without the mutex, so the woken taker does not block on it.
    m_condition.notify_one();
}

DeviceTransaction* TransactionQueue::takeNextTransaction()
{
    return takeNextTransaction(TakeHook());
}

DeviceTransaction* TransactionQueue::takeNextTransaction(const TakeHook& onTake)
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    for (;;) {
        if (!m_queue.empty()) {
            DeviceTransaction* transaction = m_queue.back();
            m_queue.pop_back();
            if (onTake)
                onTake(transaction);
            return transaction;
        }
        // A steady-clock wait: a step of the wall clock neither stretches
        // nor shortens it.  Any wake-up starts a fresh second, also when
        // another caller took the transaction meanwhile.
        if (m_condition.wait_for(lock, kIdleTakeWait) == boost::cv_status::timeout) {
            if (onTake)
                onTake(nullptr);
            return nullptr;
        }
    }
}

bool TransactionQueue::takeAll(unsigned short slave, std::vector<DeviceTransaction*>& out)
{
    return takeAll(slave, out, LockedHook());
}

bool TransactionQueue::takeAll(unsigned short slave, std::vector<DeviceTransaction*>& out,
                               const LockedHook& whileLocked)
{
    return takeIf([slave](const DeviceTransaction* t) { return t->slaveAddress() == slave; }, out, whileLocked);
}

bool TransactionQueue::takeIf(const Selector& which, std::vector<DeviceTransaction*>& out,
                              const LockedHook& whileLocked)
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    auto it = m_queue.begin();
    while (it != m_queue.end()) {
        DeviceTransaction* pTrans = *it;
        ZUNT_ASSERT(pTrans);
        if (which(pTrans)) {
            out.push_back(pTrans);
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    if (whileLocked)
        whileLocked();
    return !out.empty();
}

void TransactionQueue::takeEverything(std::vector<DeviceTransaction*>& out)
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    out.insert(out.end(), m_queue.begin(), m_queue.end());
    m_queue.clear();
}

bool TransactionQueue::isSlaveInQueue(unsigned short slave) const
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    return std::any_of(m_queue.begin(), m_queue.end(), [slave](const DeviceTransaction* t) {
        return t->slaveAddress() == slave;
    });
}

namespace {
// Whether `t` belongs to `slave` and carries `property` in either list.
bool carries(const DeviceTransaction* t, unsigned short slave, const unsigned int& property)
{
    return t->slaveAddress() == slave && t->containsProperty(property, nullptr);
}
}  // namespace

bool TransactionQueue::isPropertyInQueue(unsigned short slave, const unsigned int& property) const
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    return std::any_of(m_queue.begin(), m_queue.end(), [&](const DeviceTransaction* t) {
        return carries(t, slave, property);
    });
}

bool TransactionQueue::promoteToPrimaryProperty(unsigned short slave, const unsigned int& property)
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    auto it = std::find_if(m_queue.begin(), m_queue.end(), [&](const DeviceTransaction* t) {
        return carries(t, slave, property);
    });
    if (it == m_queue.end())
        return false;
    // The priority stays, so the transaction keeps its place.
    (*it)->promoteProperty(property);
    return true;
}
