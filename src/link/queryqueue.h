// A small thread-safe first-in first-out queue of query records.  Device
// sessions keep their requests in the transaction queues; nothing in the
// plugin creates a query queue, it is kept as a ready building block.
#pragma once

#include <deque>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "velorflags.h"

namespace Norb {

class QueryQueue {
public:
    struct QueryParameters {
        unsigned int first;
        unsigned int second;
        GetSetDevicePropertyFlags flags;
    };

    QueryQueue() = default;
    virtual ~QueryQueue() = default;

    // Adds a record of the three arguments as the newest.  Equal records are
    // kept side by side; there is no size limit and nobody is notified.
    void addQuery(unsigned int first, unsigned int second, GetSetDevicePropertyFlags flags);
    // Moves the oldest record into `out`; false, with `out` untouched, when
    // the queue is empty.  Never waits: a taker that wants records polls.
    bool takeNextQuery(QueryParameters& out);

private:
    QueryQueue(const QueryQueue&) = delete;
    QueryQueue& operator=(const QueryQueue&) = delete;

    std::deque<QueryParameters> m_queue;  // newest at the front
    boost::mutex m_mutex;                 // guards m_queue
    // Kept for a taker that would wait; no operation waits on it or
    // notifies it.
    boost::condition_variable_any m_condition;
};

}  // namespace Norb
