// The query queue: first in, first out, repeats kept, an empty take leaves
// the caller's record alone, and concurrent adders lose nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "queryqueue.h"

namespace {

using Norb::QueryQueue;

bool sameRecord(const QueryQueue::QueryParameters& r, unsigned a, unsigned b, GetSetDevicePropertyFlags f)
{
    return r.first == a && r.second == b && r.flags == f;
}

TEST(QueryQueue, TakesOldestFirstKeepsRepeatsAndLeavesRecordAloneWhenEmpty)
{
    QueryQueue queue;
    queue.addQuery(1, 2, GSDP_CACHED_ONLY);
    queue.addQuery(3, 4, GSDP_URGENT);
    queue.addQuery(3, 4, GSDP_URGENT);  // an equal record stands twice

    QueryQueue::QueryParameters r = {};
    ASSERT_TRUE(queue.takeNextQuery(r));
    EXPECT_TRUE(sameRecord(r, 1, 2, GSDP_CACHED_ONLY));
    ASSERT_TRUE(queue.takeNextQuery(r));
    EXPECT_TRUE(sameRecord(r, 3, 4, GSDP_URGENT));
    ASSERT_TRUE(queue.takeNextQuery(r));
    EXPECT_TRUE(sameRecord(r, 3, 4, GSDP_URGENT));

    r = {7, 8, GSDP_REFRESH};
    EXPECT_FALSE(queue.takeNextQuery(r));
    EXPECT_TRUE(sameRecord(r, 7, 8, GSDP_REFRESH)) << "an empty take must not touch the caller's record";
}

TEST(QueryQueue, ConcurrentAddersAndTakerLoseAndDuplicateNothing)
{
    QueryQueue queue;
    constexpr unsigned kThreads = 4;
    constexpr unsigned kPerThread = 2000;
    std::atomic<bool> addersDone(false);
    std::vector<std::vector<unsigned>> takenOf(kThreads);

    // Takes while the adders run, then drains what is left.
    std::thread taker([&] {
        QueryQueue::QueryParameters r;
        for (;;) {
            const bool last = addersDone.load();
            while (queue.takeNextQuery(r))
                takenOf[r.first].push_back(r.second);
            if (last)
                return;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> adders;
    for (unsigned t = 0; t < kThreads; ++t)
        adders.emplace_back([&queue, t] {
            for (unsigned i = 0; i < kPerThread; ++i)
                queue.addQuery(t, i, 0);
        });
    for (std::thread& a : adders)
        a.join();
    addersDone = true;
    taker.join();

    for (unsigned t = 0; t < kThreads; ++t) {
        ASSERT_EQ(takenOf[t].size(), size_t(kPerThread)) << "adder " << t;
        // Each adder's records come out once each, in the order it added them.
        for (unsigned i = 0; i < kPerThread; ++i)
            ASSERT_EQ(takenOf[t][i], i) << "adder " << t;
    }
}

}  // namespace
