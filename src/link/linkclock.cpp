#include "linkclock.h"

#include "neverdestroyed.h"

#include <boost/thread/thread.hpp>

namespace {
class SteadyLinkClock : public LinkClock {
public:
    TimePoint now() override { return boost::chrono::steady_clock::now(); }
    // A relative, monotonic sleep: a step of the wall clock neither
    // stretches nor shortens a pause.  Nothing interrupts the worker, so the
    // plain sleep serves, without the condition variable that an
    // interruptible one waits on (a pause runs with every exchange).
    void pause(Milliseconds duration) override
    {
        boost::this_thread::no_interruption_point::sleep_for(duration);
    }
};
}  // namespace

LinkClock& steadyLinkClock()
{
    // Never destroyed: at process exit the library's statics are torn down
    // before the unload notification stops the workers that still use it.
    static NeverDestroyed<SteadyLinkClock> clock;
    return clock.get();
}
