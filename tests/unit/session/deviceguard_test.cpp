// The session guard: recursive on one thread, exclusive between threads, and
// fully released for the length of a Released scope.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>

#include "norbsessionguard.h"

namespace {

// Takes and leaves the guard on another thread (a guard that is not free
// shows as a hang, which the test's time-out reports).
void takeOnAnotherThread(SessionGuard& guard)
{
    boost::thread other([&] { boost::lock_guard<SessionGuard> lock(guard); });
    other.join();
}

TEST(DeviceGuard, NestsOnOneThreadAndExcludesOthersUntilFullyReleased)
{
    SessionGuard guard;
    EXPECT_EQ(guard.depthHeldByThisThread(), 0u);
    guard.lock();
    guard.lock();
    EXPECT_EQ(guard.depthHeldByThisThread(), 2u);

    std::atomic<bool> taken(false);
    boost::thread other([&] {
        boost::lock_guard<SessionGuard> lock(guard);
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken) << "another thread got in while the guard was held";
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken) << "one level is still held";
    EXPECT_EQ(guard.depthHeldByThisThread(), 1u);

    guard.lock();
    {
        SessionGuard::Released released(guard);
        EXPECT_EQ(guard.depthHeldByThisThread(), 0u);
        other.join();
        EXPECT_TRUE(taken);
    }
    EXPECT_EQ(guard.depthHeldByThisThread(), 2u) << "both levels are taken back";
    guard.unlock();
    guard.unlock();
    EXPECT_EQ(guard.depthHeldByThisThread(), 0u);
    takeOnAnotherThread(guard);
}

TEST(DeviceGuard, ReleasedWithoutHoldingDoesNothing)
{
    SessionGuard guard;
    {
        SessionGuard::Released released(guard);
        EXPECT_EQ(guard.depthHeldByThisThread(), 0u);
    }
    EXPECT_EQ(guard.depthHeldByThisThread(), 0u);
    takeOnAnotherThread(guard);
}

TEST(DeviceGuard, DepthIsPerGuardAndPerThread)
{
    SessionGuard a, b;
    boost::lock_guard<SessionGuard> la(a);
    EXPECT_EQ(a.depthHeldByThisThread(), 1u);
    EXPECT_EQ(b.depthHeldByThisThread(), 0u);
    unsigned seenByOther = 99;
    boost::thread other([&] { seenByOther = a.depthHeldByThisThread(); });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    takeOnAnotherThread(b);
}

}  // namespace
