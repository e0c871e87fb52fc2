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
//   again afterwards.
// - The list of updated properties has its own mutex, a leaf that may be
//   taken under this guard.
//
// The holding depth is kept per thread (thread-local), so a thread can tell
// whether and how deeply it holds a guard without reading anything another
// thread writes.
#pragma once

#include <boost/thread/mutex.hpp>

class SessionGuard {
public:
    SessionGuard() = default;
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

    void lock();
    void unlock();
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
    unsigned releaseAll();
    void reacquire(unsigned depth);

    boost::mutex m_mutex;
};
