#include "norbtransactionqueue.h"

#include <algorithm>
#include <vector>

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
        if (!transaction->isRead() || transaction->feedsAWrite())
            raiseEarlierWritesTo(transaction);
        insertByPriority(transaction);
    }
    m_condition.notify_one();
}

void TransactionQueue::insertByPriority(DeviceTransaction* pTrans)
{
    // A null transaction is a broken caller: it stops here, before anything
    // of the queue can trip over it.
    ZUNT_ASSERT(pTrans);
    pTrans->setQueueOrder(++m_queued);
    auto place = std::lower_bound(m_queue.begin(), m_queue.end(), pTrans, isTooEarlyToAdd);
    m_queue.insert(place, pTrans);
}

namespace {

// Whether `t` is a write of `slave` that shares a register with `other`.
bool writesARegisterOf(const DeviceTransaction* t, unsigned short slave, const DeviceTransaction* other)
{
    return !t->isRead() && t->slaveAddress() == slave && t->sharesRegisterWith(*other);
}

// The registers of the transactions that go up, as runs [from, to) that
// overlap none other: a register of one is quickly found.
class RaisedRegisters {
public:
    explicit RaisedRegisters(const DeviceTransaction& first) { add(first); }
    void add(const DeviceTransaction& tree)
    {
        forEachRun(tree, [this](unsigned from, unsigned to) { addRun(from, to); });
    }
    bool touch(const DeviceTransaction& tree) const
    {
        bool found = false;
        forEachRun(tree, [&](unsigned from, unsigned to) {
            for (const Run& r : m_runs)
                found = found || (from < r.to && r.from < to);
        });
        return found;
    }

private:
    struct Run {
        unsigned from;
        unsigned to;
    };
    template <typename F>
    static void forEachRun(const DeviceTransaction& tree, F f)
    {
        // 32 bits, so that a run up to register 0xFFFF does not wrap.
        for (unsigned i = 0; i <= tree.childCount(); ++i) {
            const DeviceTransaction& t = i < tree.childCount() ? *tree.child(i) : tree;
            f(t.address(), static_cast<unsigned>(t.address()) + t.sizeRequested());
        }
    }
    void addRun(unsigned from, unsigned to)
    {
        // Runs it overlaps merge into it.
        for (size_t i = 0; i < m_runs.size();) {
            if (from < m_runs[i].to && m_runs[i].from < to) {
                from = std::min(from, m_runs[i].from);
                to = std::max(to, m_runs[i].to);
                m_runs[i] = m_runs.back();
                m_runs.pop_back();
            } else {
                ++i;
            }
        }
        m_runs.push_back(Run{from, to});
    }
    std::vector<Run> m_runs;
};

}  // namespace

void TransactionQueue::raiseEarlierWritesTo(const DeviceTransaction* transaction)
{
    const unsigned priority = transaction->priority();
    const unsigned short slave = transaction->slaveAddress();
    // Only what stands below the new priority can go up: the front part.
    const auto belowEnd = std::lower_bound(m_queue.begin(), m_queue.end(), transaction, isTooEarlyToAdd);
    // Nearly always nothing goes up: that costs one walk and no allocation.
    if (std::none_of(m_queue.begin(), belowEnd,
                     [&](const DeviceTransaction* t) { return writesARegisterOf(t, slave, transaction); }))
        return;
    const size_t below = static_cast<size_t>(belowEnd - m_queue.begin());
    // From the latest queued to the earliest: a write goes up when it
    // shares a register with the new transaction or with a write that goes
    // up and was queued after it, which it must still precede.  A write
    // queued after every one that goes up stays behind them where it is.
    std::vector<size_t> latestFirst(below);
    for (size_t i = 0; i < below; ++i)
        latestFirst[i] = i;
    std::sort(latestFirst.begin(), latestFirst.end(), [this](size_t a, size_t b) {
        return m_queue[a]->queueOrder() > m_queue[b]->queueOrder();
    });
    RaisedRegisters registers(*transaction);
    std::vector<char> raised(below, 0);
    std::vector<unsigned> reads;
    for (size_t i : latestFirst) {
        const DeviceTransaction* t = m_queue[i];
        if (t->isRead() || t->slaveAddress() != slave || !registers.touch(*t))
            continue;
        raised[i] = 1;
        registers.add(*t);
        if (t->precedingRead() != 0)
            reads.push_back(t->precedingRead());
    }
    // A raised write still needs the words of its read first.
    std::sort(reads.begin(), reads.end());
    for (size_t i = 0; i < below && !reads.empty(); ++i) {
        const DeviceTransaction* t = m_queue[i];
        if (t->isRead() && t->slaveAddress() == slave &&
            std::binary_search(reads.begin(), reads.end(), t->getTransactionID()))
            raised[i] = 1;
    }
    // The raised ones move, in their order, to the end of the front part,
    // where their new priority puts them: in front of their equals, so
    // behind them in the takes, and the new transaction in front of them.
    std::vector<DeviceTransaction*> moving;
    std::vector<DeviceTransaction*> staying;
    for (size_t i = 0; i < below; ++i)
        (raised[i] ? moving : staying).push_back(m_queue[i]);
    for (DeviceTransaction* t : moving)
        t->setPriority(priority);
    std::copy(staying.begin(), staying.end(), m_queue.begin());
    std::copy(moving.begin(), moving.end(), m_queue.begin() + static_cast<std::ptrdiff_t>(staying.size()));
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
