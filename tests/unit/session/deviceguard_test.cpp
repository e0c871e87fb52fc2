// The session guard: recursive on one thread, exclusive between threads, and
// fully released for the length of a Released scope.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>

#include "norbsessionguard.h"

namespace {

// Whether another thread can take the guard right now, without waiting.
bool freeForAnotherThread(SessionGuard& guard)
{
    bool taken = false;
    boost::thread other([&] {
        taken = guard.try_lock();
        if (taken)
            guard.unlock();
    });
    other.join();
    return taken;
}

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

TEST(DeviceGuard, TryLockNestsForTheOwnerAndFailsForOthers)
{
    SessionGuard guard;
    ASSERT_TRUE(guard.try_lock());
    EXPECT_TRUE(guard.try_lock()) << "the owner's try is a nested take";
    EXPECT_EQ(guard.depthHeldByThisThread(), 2u);
    EXPECT_FALSE(freeForAnotherThread(guard));
    guard.unlock();
    EXPECT_FALSE(freeForAnotherThread(guard)) << "one level is still held";
    guard.unlock();
    EXPECT_TRUE(freeForAnotherThread(guard));
}

// Each guard counts its own levels, however many one thread holds at once,
// and releasing one leaves the others held.
TEST(DeviceGuard, GuardsHeldTogetherOnOneThreadKeepTheirOwnLevels)
{
    std::array<SessionGuard, 6> guards;
    for (unsigned i = 0; i < guards.size(); ++i)
        for (unsigned level = 0; level <= i; ++level)
            guards[i].lock();
    for (unsigned i = 0; i < guards.size(); ++i)
        EXPECT_EQ(guards[i].depthHeldByThisThread(), i + 1) << "guard " << i;

    {
        SessionGuard::Released released(guards[2]);
        EXPECT_EQ(guards[2].depthHeldByThisThread(), 0u);
        EXPECT_EQ(guards[3].depthHeldByThisThread(), 4u);
        EXPECT_TRUE(freeForAnotherThread(guards[2]));
        EXPECT_FALSE(freeForAnotherThread(guards[3]));
    }
    EXPECT_EQ(guards[2].depthHeldByThisThread(), 3u);
    EXPECT_FALSE(freeForAnotherThread(guards[2]));

    for (unsigned i = guards.size(); i-- > 0;)
        for (unsigned level = 0; level <= i; ++level)
            guards[i].unlock();
    for (SessionGuard& guard : guards)
        EXPECT_TRUE(freeForAnotherThread(guard));
}

// A thread that holds no level sees depth 0 while another thread holds
// several, and its own take waits until they are all given back.
TEST(DeviceGuard, AnotherThreadsLevelsAreNotOurs)
{
    SessionGuard guard;
    std::atomic<int> stage(0);
    boost::thread holder([&] {
        guard.lock();
        guard.lock();
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        guard.unlock();
        guard.unlock();
    });
    while (stage != 1)
        std::this_thread::yield();
    EXPECT_EQ(guard.depthHeldByThisThread(), 0u);
    EXPECT_FALSE(guard.try_lock());
    {
        SessionGuard::Released released(guard);  // holds nothing here
    }
    EXPECT_FALSE(guard.try_lock()) << "a release by a non-holder let go of the holder's levels";
    stage = 2;
    guard.lock();
    EXPECT_EQ(guard.depthHeldByThisThread(), 1u);
    guard.unlock();
    holder.join();
}

}  // namespace
