#include "manuallinkclock.h"

ManualLinkClock::ManualLinkClock()
    // Any fixed point serves; one well away from zero keeps arithmetic on
    // either side of it harmless.
    : m_origin(boost::chrono::hours(1000)), m_elapsed(0)
{
}

LinkClock::TimePoint ManualLinkClock::now()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_origin + m_elapsed;
}

void ManualLinkClock::pause(Milliseconds duration)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_elapsed += duration;
    m_pauses.push_back(static_cast<unsigned>(duration.count()));
}

LinkClock::Milliseconds ManualLinkClock::elapsed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_elapsed;
}

std::vector<unsigned> ManualLinkClock::pauses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pauses;
}

void ManualLinkClock::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_origin += m_elapsed;
    m_elapsed = Milliseconds(0);
    m_pauses.clear();
}

void ManualLinkClock::advance(Milliseconds duration)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_elapsed += duration;
}
