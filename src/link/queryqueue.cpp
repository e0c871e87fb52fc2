#include "queryqueue.h"

#include <boost/thread/lock_guard.hpp>

namespace Norb {

void QueryQueue::addQuery(unsigned int first, unsigned int second, GetSetDevicePropertyFlags flags)
{
    const QueryParameters record = {first, second, flags};
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_queue.push_front(record);
}

bool QueryQueue::takeNextQuery(QueryParameters& out)
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_queue.empty())
        return false;
    out = m_queue.back();
    m_queue.pop_back();
    return true;
}

}  // namespace Norb
