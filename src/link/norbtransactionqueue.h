// A thread-safe holding place for transactions, served by priority.
//
// The deque is kept sorted ascending by priority from front to back and is
// served from the back, so the highest priority goes first.  A newcomer is
// inserted in front of every transaction of its own priority, which makes
// equal priorities first-in first-out when served from the back.
//
// The queue does not own what it holds: whoever takes a transaction out owns
// it.  It writes no log and has no result codes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class DeviceTransaction;

// The less-than of the insertion search: true when the first transaction's
// priority is lower than the second's.
bool isTooEarlyToAdd(const DeviceTransaction* a, const DeviceTransaction* b);

class TransactionQueue {
public:
    // The priority that an urgent transaction is given when it is queued.
    static constexpr unsigned int kUrgentPriority = 100000;

    // Called with the queue's mutex held, so that what it records is ordered
    // with every other operation on the queue.
    typedef std::function<void(DeviceTransaction*)> TakeHook;
    typedef std::function<void()> LockedHook;
    typedef std::function<bool(const DeviceTransaction*)> Selector;

    TransactionQueue();
    virtual ~TransactionQueue();

    // Inserts by priority (an urgent one at kUrgentPriority, whatever it
    // carried) and wakes one waiting taker.  The transaction must be non-null
    // and not queued already.
    void enqueue(DeviceTransaction* transaction, bool urgent);
    // The same, keeping the writes of each register in the order they were
    // queued: a write (or a read that feeds one, DeviceTransaction::
    // feedsAWrite) first raises to its own priority every queued write of
    // its slave below that priority that shares a register with it, or with
    // a write raised so that was queued after it, together with the read
    // each raised write's data is made from (DeviceTransaction::
    // precedingRead).  The raised ones keep their order among themselves and
    // go in front of the new transaction, behind what stood at that priority
    // already.  Other reads raise nothing.
    void enqueueInWriteOrder(DeviceTransaction* transaction, bool urgent);

    // Removes and returns the transaction of highest priority, waiting while
    // the queue is empty; null once a whole second passes without a
    // notification.
    DeviceTransaction* takeNextTransaction();
    // The same; `onTake` sees the result (null included) before the mutex is
    // released.
    DeviceTransaction* takeNextTransaction(const TakeHook& onTake);

    // Moves every queued transaction of `slave` to the back of `out`, in
    // queue order; true when `out` is not empty afterwards.
    bool takeAll(unsigned short slave, std::vector<DeviceTransaction*>& out);
    // The same; `whileLocked` runs in the same hold of the mutex, after the
    // walk.
    bool takeAll(unsigned short slave, std::vector<DeviceTransaction*>& out,
                 const LockedHook& whileLocked);
    // Moves every queued transaction that `which` selects to the back of
    // `out`, in queue order; `whileLocked` as for takeAll.
    bool takeIf(const Selector& which, std::vector<DeviceTransaction*>& out, const LockedHook& whileLocked);
    // Moves everything to the back of `out`, in queue order.
    void takeEverything(std::vector<DeviceTransaction*>& out);

    bool isSlaveInQueue(unsigned short slave) const;
    // Whether a queued transaction of `slave` carries the property, as a
    // primary or an incidental one.
    bool isPropertyInQueue(unsigned short slave, const unsigned int& property) const;
    // Makes the property primary in the first transaction of `slave` from the
    // front that carries it; true when there was one.
    bool promoteToPrimaryProperty(unsigned short slave, const unsigned int& property);

private:
    TransactionQueue(const TransactionQueue&) = delete;
    TransactionQueue& operator=(const TransactionQueue&) = delete;

    // m_mutex held.
    void insertByPriority(DeviceTransaction* transaction);
    // enqueueInWriteOrder's raise for the transaction about to be inserted;
    // m_mutex held.
    void raiseEarlierWritesTo(const DeviceTransaction* transaction);

    std::deque<DeviceTransaction*> m_queue;
    uint64_t m_queued = 0;  // transactions taken in so far (queueOrder)
    mutable boost::mutex m_mutex;
    boost::condition_variable_any m_condition;
};
