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
        insertByPriority(transaction);
    }
    // Notified without the mutex, so the woken taker does not block on it.
    m_condition.notify_one();
}

void TransactionQueue::enqueueInWriteOrder(DeviceTransaction* transaction, bool urgent)
{
    {
        boost::unique_lock<boost::mutex> lock(m_mutex);
        if (urgent)
            transaction->setPriority(kUrgentPriority);
        if (!transaction->isRead() && transaction->isHostRequest())
            raiseEarlierWritesTo(transaction);
        insertByPriority(transaction);
    }
    m_condition.notify_one();
}

void TransactionQueue::insertByPriority(DeviceTransaction* transaction)
{
    auto place = std::lower_bound(m_queue.begin(), m_queue.end(), transaction, isTooEarlyToAdd);
    m_queue.insert(place, transaction);
}

namespace {
// Whether `t` is a write of the slave of `write` that shares a register with
// `other` (the new write, or one raised for it).
bool writesARegisterOf(const DeviceTransaction* t, const DeviceTransaction* write, const DeviceTransaction* other)
{
    return !t->isRead() && t->slaveAddress() == write->slaveAddress() && t->sharesRegisterWith(*other);
}
}  // namespace

void TransactionQueue::raiseEarlierWritesTo(const DeviceTransaction* write)
{
    const unsigned priority = write->priority();
    // Only what stands below the new priority can go up: the front part.
    const auto belowEnd = std::lower_bound(m_queue.begin(), m_queue.end(), write, isTooEarlyToAdd);
    // Nearly always nothing goes up: that costs one walk and no allocation.
    if (std::none_of(m_queue.begin(), belowEnd,
                     [write](const DeviceTransaction* t) { return writesARegisterOf(t, write, write); }))
        return;
    const size_t below = static_cast<size_t>(belowEnd - m_queue.begin());
    std::vector<bool> raised(below, false);
    // A raised write must not overtake an earlier write of its own registers
    // either, so the writes it shares a register with go up too, until no
    // more do.
    std::vector<const DeviceTransaction*> lifted{write};
    for (size_t next = 0; next < lifted.size(); ++next) {
        for (size_t i = 0; i < below; ++i) {
            if (!raised[i] && writesARegisterOf(m_queue[i], write, lifted[next])) {
                raised[i] = true;
                lifted.push_back(m_queue[i]);
            }
        }
    }
    // A raised write still needs the words of its read first.
    for (size_t k = 1; k < lifted.size(); ++k) {
        const unsigned read = lifted[k]->precedingRead();
        for (size_t i = 0; read != 0 && i < below; ++i)
            if (m_queue[i]->getTransactionID() == read && m_queue[i]->isRead() &&
                m_queue[i]->slaveAddress() == write->slaveAddress())
                raised[i] = true;
    }
    // Taken out in the order they would have been served (from the back)
    // and put back in that order: each newcomer stands in front of its
    // equals, so that order is kept, and the new write comes after them.
    std::vector<DeviceTransaction*> moving;
    for (size_t i = below; i-- > 0;) {
        if (raised[i]) {
            moving.push_back(m_queue[i]);
            m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (DeviceTransaction* t : moving) {
        t->setPriority(priority);
        insertByPriority(t);
    }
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
