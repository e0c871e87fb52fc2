#include "norbsessionguard.h"

#include "fatalassert.h"

void SessionGuard::takeOwnership(unsigned depth)
{
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_depth = depth;
}

void SessionGuard::giveUp()
{
    m_depth = 0;
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
}

void SessionGuard::acquire()
{
    m_mutex.lock();
    takeOwnership(1);
}

bool SessionGuard::try_lock()
{
    if (heldByThisThread()) {
        ++m_depth;
        return true;
    }
    if (!m_mutex.try_lock())
        return false;
    takeOwnership(1);
    return true;
}

unsigned SessionGuard::depthHeldByThisThread() const
{
    return heldByThisThread() ? m_depth : 0;
}

unsigned SessionGuard::releaseAll()
{
    if (!heldByThisThread())
        return 0;
    const unsigned depth = m_depth;
    giveUp();
    return depth;
}

void SessionGuard::reacquire(unsigned depth)
{
    if (depth == 0)
        return;
    m_mutex.lock();
    takeOwnership(depth);
}

SessionGuard::Released::Released(SessionGuard& guard) : m_guard(guard), m_depth(guard.releaseAll()) {}

SessionGuard::Released::~Released()
{
    m_guard.reacquire(m_depth);
}
