// The guard of a device session's shared state.
//
// Host threads and the handler's worker share a session's property table
// (the version step adds rows on the worker), its segment indexes, its
// property cache, its segment memory and its controller version.  One guard
// covers all of them, so there is no order among several session locks to
// get wrong.
//
// - Recursive per thread.  A get re-enters the session on the same thread:
//   a selecting dispatcher reads its selector, the cache read asks for the
//   lifetime, scaling reads the system voltage, and the worker's processing
//   reads the controller version.  Each session operation that touches the
//   shared state takes the guard itself; a nested take only counts.
// - Never held across a call into the protocol handler.  Every queue call
//   (promote, the pending query, addTransaction, the completed-queue
//   queries) is made inside a `SessionGuard::Released` scope, which lets go
//   of every level this thread holds and takes them back afterwards.  So the
//   guard is never held while a queue mutex is taken, while the worker is
//   waited for (destroyDevice runs without it), or while a host function is
//   called (the link functions run on the worker outside any processing).
//   Whoever releases must not keep an iterator, index or reference into the
//   shared containers across the release, nor across any nested get: search
//   again afterwards.  Nor may a release fall between a decision and what
//   follows from it: the processing of a read compares every changed value
//   with the cache, drops and invalidates in one hold, and lets go only for
//   the reactions afterwards, which queue.
// - The list of updated properties has its own mutex, a leaf that may be
//   taken under this guard.
//
// The guard keeps its owner thread and that thread's depth in itself, so a
// thread may hold any number of guards at once.  Both are written only by
// the thread that holds the mutex.  Any thread compares the owner with its
// own id, without the mutex, only to learn whether it is the owner: another
// thread's id never equals its own, so a stale read still gives the right
// answer (drd cannot know this; tests/drd.supp says so).  The depth is read
// by the owner alone.  Nothing here is thread-local: in a library loaded
// with dlopen every thread-local access goes through the dynamic linker,
// and a get takes this guard several times over.
#pragma once

#include <atomic>
#include <thread>

#include <boost/thread/mutex.hpp>

#include "fatalassert.h"

class SessionGuard {
public:
    SessionGuard() = default;
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

    // The nested take and leave are inline: a get takes the guard several
    // times over, and only the outermost level touches the mutex.
    void lock()
    {
        if (heldByThisThread())
            ++m_depth;
        else
            acquire();
    }
    // Takes the guard only when that needs no wait (a nested take never
    // does); true when taken.
    bool try_lock();
    void unlock()
    {
        ZUNT_ASSERT(heldByThisThread());
        if (--m_depth == 0)
            giveUp();
    }
    // How many levels of this guard the calling thread holds (0: none).
    unsigned depthHeldByThisThread() const;

    // Lets go of every level the calling thread holds for the scope's
    // lifetime (none held: nothing happens) and takes them back at its end.
    class Released {
    public:
        explicit Released(SessionGuard& guard);
        ~Released();
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;

    private:
        SessionGuard& m_guard;
        unsigned m_depth;
    };

private:
    // Relaxed order is enough for the owner: a thread reads its own last
    // write to it, and any other value it may read is not its own id.  The
    // mutex orders everything else.
    bool heldByThisThread() const
    {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    void acquire();
    void takeOwnership(unsigned depth);
    void giveUp();
    unsigned releaseAll();
    void reacquire(unsigned depth);

    boost::mutex m_mutex;
    // The holder, or no thread while the mutex is free.
    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0;  // the owner's levels; touched by the owner only
};
