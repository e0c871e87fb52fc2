#include "norbsessionguard.h"

#include "fatalassert.h"

namespace {

// The guards a thread holds, with their depths.  A thread works inside one
// session at a time; a few slots leave room for a host that nests sessions.
struct Holding {
    const SessionGuard* guard;
    unsigned depth;
};
constexpr unsigned kMaxHeld = 4;
thread_local Holding t_held[kMaxHeld];
thread_local unsigned t_heldCount = 0;

Holding* findHolding(const SessionGuard* guard)
{
    for (unsigned i = 0; i < t_heldCount; ++i)
        if (t_held[i].guard == guard)
            return &t_held[i];
    return nullptr;
}

void addHolding(const SessionGuard* guard, unsigned depth)
{
    ZUNT_ASSERT(t_heldCount < kMaxHeld);
    t_held[t_heldCount++] = Holding{guard, depth};
}

void dropHolding(Holding* h)
{
    *h = t_held[--t_heldCount];
}

}  // namespace

void SessionGuard::lock()
{
    if (Holding* h = findHolding(this)) {
        ++h->depth;
        return;
    }
    m_mutex.lock();
    addHolding(this, 1);
}

void SessionGuard::unlock()
{
    Holding* h = findHolding(this);
    ZUNT_ASSERT(h != nullptr);
    if (--h->depth == 0) {
        dropHolding(h);
        m_mutex.unlock();
    }
}

unsigned SessionGuard::depthHeldByThisThread() const
{
    const Holding* h = findHolding(this);
    return h ? h->depth : 0;
}

unsigned SessionGuard::releaseAll()
{
    Holding* h = findHolding(this);
    if (h == nullptr)
        return 0;
    unsigned depth = h->depth;
    dropHolding(h);
    m_mutex.unlock();
    return depth;
}

void SessionGuard::reacquire(unsigned depth)
{
    if (depth == 0)
        return;
    m_mutex.lock();
    addHolding(this, depth);
}

SessionGuard::Released::Released(SessionGuard& guard) : m_guard(guard), m_depth(guard.releaseAll()) {}

SessionGuard::Released::~Released()
{
    m_guard.reacquire(m_depth);
}
