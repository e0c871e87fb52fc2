// The priority queue between the sessions and the link worker: the order of
// takes and of takeAll, urgency, writes of one register kept in their order,
// property lookups and promotion, and the idle wait of a taker.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "norbdevicetransaction.h"
#include "norbtransactionqueue.h"

namespace {

// A transaction is named by a letter; the letter rides in the start register.
struct Entry {
    char name;
    unsigned priority;
    bool urgent;
    unsigned short slave;
};

class QueueFixture {
public:
    ~QueueFixture()
    {
        std::vector<DeviceTransaction*> rest;
        queue.takeEverything(rest);
    }

    DeviceTransaction* make(char name, unsigned priority, unsigned short slave = 1)
    {
        owned.emplace_back(new DeviceTransaction(DeviceTransaction::Read, slave,
                                                 static_cast<unsigned short>(name), 1));
        owned.back()->setPriority(priority);
        return owned.back().get();
    }

    void enqueueAll(const std::vector<Entry>& entries)
    {
        for (const Entry& e : entries)
            queue.enqueue(make(e.name, e.priority, e.slave), e.urgent);
    }

    // Takes `count` transactions (never waiting on an empty queue).
    std::string takeNames(size_t count)
    {
        std::string names;
        for (size_t i = 0; i < count; ++i) {
            DeviceTransaction* t = queue.takeNextTransaction();
            names += t != nullptr ? static_cast<char>(t->address()) : '-';
        }
        return names;
    }

    TransactionQueue queue;
    std::vector<std::unique_ptr<DeviceTransaction>> owned;
};

std::string namesOf(const std::vector<DeviceTransaction*>& ts)
{
    std::string names;
    for (const DeviceTransaction* t : ts)
        names += static_cast<char>(t->address());
    return names;
}

struct OrderCase {
    const char* what;
    std::vector<Entry> entries;
    std::string takes;    // the order of takeNextTransaction
    std::string takeAll;  // the order of takeAll for slave 1 on a fresh queue
};

TEST(TransactionQueue, TakesAndTakeAllFollowPriorityUrgencyAndArrival)
{
    const OrderCase cases[] = {
        {"equal priorities are first-in first-out",
         {{'A', 10, false, 1}, {'B', 10, false, 1}, {'C', 10, false, 1}}, "ABC", "CBA"},
        {"urgent first, then by priority, equals in arrival order",
         {{'A', 10, false, 1}, {'B', 40, false, 1}, {'C', 10, false, 1}, {'D', 10, true, 1}},
         "DBAC", "CABD"},
        {"two urgent ones keep their arrival order, whatever they carried",
         {{'U', 5, true, 1}, {'V', 200000, true, 1}, {'A', 99999, false, 1}}, "UVA", "AVU"},
        {"a priority above urgent stays above it when not urgent",
         {{'A', 5, false, 1}, {'B', 200000, false, 1}, {'C', 7, true, 1}}, "BCA", "ACB"},
        {"other slaves share the one order",
         {{'A', 10, false, 2}, {'B', 20, false, 1}, {'C', 10, false, 1}, {'D', 15, false, 3}},
         "BDAC", "CB"},
        {"priority 0 and the largest priority",
         {{'A', 0, false, 1}, {'B', 0xFFFFFFFFu, false, 1}, {'C', 0, false, 1}}, "BAC", "CAB"},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QueueFixture f;
            f.enqueueAll(c.entries);
            EXPECT_EQ(f.takeNames(c.entries.size()), c.takes);
        }
        {
            QueueFixture f;
            f.enqueueAll(c.entries);
            std::vector<DeviceTransaction*> out;
            EXPECT_EQ(f.queue.takeAll(1, out), !c.takeAll.empty());
            EXPECT_EQ(namesOf(out), c.takeAll);
        }
    }
}

TEST(TransactionQueue, UrgentReplacesThePriorityOnlyWhenQueued)
{
    QueueFixture f;
    DeviceTransaction* high = f.make('H', 250000);
    DeviceTransaction* low = f.make('L', 3);
    f.queue.enqueue(high, true);
    f.queue.enqueue(low, true);
    EXPECT_EQ(high->priority(), TransactionQueue::kUrgentPriority);
    EXPECT_EQ(low->priority(), 100000u);
    DeviceTransaction* plain = f.make('P', 77);
    f.queue.enqueue(plain, false);
    EXPECT_EQ(plain->priority(), 77u);
}

// One transaction of a write-order case, named by its id: a read or a write
// of register runs (the runs after the first are its children), and the
// read a write's data is made from.
struct Queued {
    char name;
    bool write;
    unsigned priority;
    std::vector<std::pair<unsigned short, unsigned short>> runs;  // start, count
    bool urgent = false;
    char after = 0;  // the name of its preceding read
    unsigned short slave = 1;
    bool feeds = false;  // a read whose words a write's data is made of
};
Queued W(char name, unsigned priority, std::vector<std::pair<unsigned short, unsigned short>> runs)
{
    return Queued{name, true, priority, std::move(runs)};
}
Queued R(char name, unsigned priority, std::vector<std::pair<unsigned short, unsigned short>> runs)
{
    return Queued{name, false, priority, std::move(runs)};
}
Queued urgent(Queued q)
{
    q.urgent = true;
    return q;
}
Queued after(char read, Queued q)
{
    q.after = read;
    return q;
}
Queued ofSlave(unsigned short slave, Queued q)
{
    q.slave = slave;
    return q;
}
Queued feeding(Queued q)
{
    q.feeds = true;
    return q;
}

// The order of takes once everything is queued in write order.
std::string takesInWriteOrder(const std::vector<Queued>& entries)
{
    TransactionQueue queue;
    std::vector<std::unique_ptr<DeviceTransaction>> owned;
    for (const Queued& q : entries) {
        const DeviceTransaction::TransactionType type = q.write ? DeviceTransaction::Write : DeviceTransaction::Read;
        owned.emplace_back(new DeviceTransaction(type, q.slave, q.runs[0].first, q.runs[0].second));
        for (size_t i = 1; i < q.runs.size(); ++i)
            owned.back()->addChild(new DeviceTransaction(type, q.slave, q.runs[i].first, q.runs[i].second));
        owned.back()->setTransactionID(static_cast<unsigned>(q.name));
        owned.back()->setPriority(q.priority);
        owned.back()->setPrecedingRead(static_cast<unsigned>(q.after));
        owned.back()->setFeedsAWrite(q.feeds);
        queue.enqueueInWriteOrder(owned.back().get(), q.urgent);
    }
    std::string names;
    for (size_t i = 0; i < entries.size(); ++i) {
        DeviceTransaction* t = queue.takeNextTransaction();
        names += t != nullptr ? static_cast<char>(t->getTransactionID()) : '-';
    }
    return names;
}

TEST(TransactionQueue, WritesOfOneRegisterAreTakenInTheOrderTheyWereQueued)
{
    const struct {
        const char* what;
        std::vector<Queued> entries;
        std::string takes;
    } cases[] = {
        {"a later write of a higher priority raises the earlier one",
         {W('a', 10, {{0x2000, 1}}), W('b', 15, {{0x2000, 1}})}, "ab"},
        {"an urgent one too, behind what was urgent already",
         {W('a', 10, {{0x2000, 1}}), urgent(R('u', 10, {{0x1000, 1}})), urgent(W('b', 10, {{0x2000, 1}}))}, "uab"},
        {"equal priorities keep their order, and an earlier higher one is never lowered",
         {W('c', 40, {{0x2000, 1}}), W('a', 15, {{0x2000, 1}}), W('b', 15, {{0x2000, 1}})}, "cab"},
        {"other registers, other slaves and reads keep their priority",
         {W('a', 10, {{0x2000, 1}}), W('c', 10, {{0x2001, 1}}), ofSlave(2, W('d', 10, {{0x2000, 1}})),
          R('r', 10, {{0x2000, 1}}), W('b', 15, {{0x2000, 1}})},
         "abcdr"},
        {"a child's registers count, on either side",
         {W('a', 10, {{0x2071, 1}, {0x20CF, 1}}), W('b', 15, {{0x20CF, 1}}), W('c', 10, {{0x2080, 1}}),
          W('d', 15, {{0x2090, 1}, {0x2080, 1}})},
         "abcd"},
        {"runs that share a register, and runs that only meet",
         {W('a', 10, {{0x2000, 4}}), W('b', 15, {{0x2003, 1}}), W('c', 10, {{0x2010, 3}}), W('d', 15, {{0x2013, 1}})},
         "abdc"},
        {"a raised write raises the earlier writes of its own registers",
         {W('a', 10, {{0x2000, 1}}), W('c', 10, {{0x2000, 2}}), urgent(W('b', 10, {{0x2001, 1}}))}, "acb"},
        {"the read a raised write's data is made from goes up with it, still first",
         {R('r', 11, {{0x2000, 1}}), after('r', W('w', 10, {{0x2000, 1}})), R('s', 11, {{0x2000, 1}}),
          urgent(W('b', 10, {{0x2000, 1}}))},
         "rwbs"},
        {"a read raises nothing", {W('w', 10, {{0x2000, 1}}), R('r', 15, {{0x2000, 1}})}, "rw"},
        {"a write the session makes of its own accord raises them too",
         {W('a', 10, {{0x2040, 1}}), W('c', 0x32, {{0x2040, 1}}), urgent(W('b', 10, {{0x2040, 1}}))}, "acb"},
        {"a read whose words a write is made of raises the earlier writes of its registers",
         {W('a', 10, {{0x300E, 1}}), W('d', 10, {{0x300F, 1}}), feeding(R('r', 0x33, {{0x300E, 1}})),
          after('r', W('c', 0x32, {{0x2040, 1}}))},
         "arcd"},
        // 'a' writes 0x2000 and 0x2001; 'b', queued after it, writes 0x2001
        // only.  The urgent 'u' writes 0x2000: 'a' goes up so that 'u' does
        // not overtake it.  'b' touches none of 'u's registers, and it
        // already stands behind 'a', so 'a' going up cannot make it overtake
        // 'b': the order on 0x2001 is kept with 'b' where it is.  Raised
        // anyway, 'b' (and the read its data is made from) would jump the
        // unrelated read 'q' at 40.
        {"a plain write queued behind a raised one, of none of the new write's registers, keeps its priority",
         {W('a', 10, {{0x2000, 2}}), W('b', 10, {{0x2001, 1}}), R('q', 40, {{0x1025, 1}}),
          urgent(W('u', 10, {{0x2000, 1}}))},
         "auqb"},
        {"... and so does a merging write there, with its read",
         {W('a', 10, {{0x2000, 2}}), R('s', 11, {{0x2001, 1}}), after('s', W('b', 10, {{0x2001, 1}})),
          R('q', 40, {{0x1025, 1}}), urgent(W('u', 10, {{0x2000, 1}}))},
         "auqsb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(takesInWriteOrder(c.entries), c.takes);
    }
}

TEST(TransactionQueue, TakeAllLeavesOtherSlavesInOrderAndAppends)
{
    QueueFixture f;
    f.enqueueAll({{'A', 10, false, 2}, {'B', 10, false, 1}, {'C', 30, false, 2},
                  {'D', 10, false, 2}, {'E', 20, false, 1}});
    DeviceTransaction* earlier = f.make('Z', 1, 9);
    std::vector<DeviceTransaction*> out{earlier};

    EXPECT_TRUE(f.queue.takeAll(1, out));
    EXPECT_EQ(namesOf(out), "ZBE");
    EXPECT_FALSE(f.queue.isSlaveInQueue(1));

    // A vector that held something already answers true, even when nothing
    // was taken; an empty one answers false.
    EXPECT_TRUE(f.queue.takeAll(5, out));
    EXPECT_EQ(namesOf(out), "ZBE");
    std::vector<DeviceTransaction*> none;
    EXPECT_FALSE(f.queue.takeAll(5, none));

    EXPECT_EQ(f.takeNames(3), "CAD");
}

TEST(TransactionQueue, TakeAllRunsTheLockedHookOnce)
{
    QueueFixture f;
    f.enqueueAll({{'A', 10, false, 1}});
    int calls = 0;
    std::vector<DeviceTransaction*> out;
    f.queue.takeAll(1, out, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(namesOf(out), "A");
}

TEST(TransactionQueue, PropertyLookupsCountOnlyTheSlaveAskedFor)
{
    QueueFixture f;
    DeviceTransaction* other = f.make('O', 10, 2);
    other->setProperties({0x100});
    DeviceTransaction* mine = f.make('M', 10, 1);
    mine->setProperties({0x200});
    mine->setIncidentalProperties({0x300});
    f.queue.enqueue(other, false);
    f.queue.enqueue(mine, false);

    EXPECT_TRUE(f.queue.isPropertyInQueue(1, 0x200));
    EXPECT_TRUE(f.queue.isPropertyInQueue(1, 0x300));
    EXPECT_FALSE(f.queue.isPropertyInQueue(1, 0x100));
    EXPECT_TRUE(f.queue.isPropertyInQueue(2, 0x100));
    EXPECT_FALSE(f.queue.isPropertyInQueue(3, 0x100));
    EXPECT_TRUE(f.queue.isSlaveInQueue(2));
    EXPECT_FALSE(f.queue.isSlaveInQueue(0));
}

TEST(TransactionQueue, PromotionChangesOnlyTheFirstCarrierFromTheFront)
{
    QueueFixture f;
    const unsigned prop = 0x20028;
    // From the front: X (slave 2, priority 1), then T3, T2 (priority 10,
    // T3 enqueued last), then T1 (priority 40).
    DeviceTransaction* x = f.make('X', 1, 2);
    DeviceTransaction* t1 = f.make('1', 40);
    DeviceTransaction* t2 = f.make('2', 10);
    DeviceTransaction* t3 = f.make('3', 10);
    for (DeviceTransaction* t : {x, t1, t2, t3}) {
        t->setIncidentalProperties({prop});
        f.queue.enqueue(t, false);
    }

    EXPECT_TRUE(f.queue.promoteToPrimaryProperty(1, prop));
    EXPECT_EQ(t3->getProperties(), std::vector<unsigned>{prop});
    EXPECT_TRUE(t3->getIncidentalProperties().empty());
    for (DeviceTransaction* t : {x, t1, t2}) {
        EXPECT_TRUE(t->getProperties().empty());
        EXPECT_EQ(t->getIncidentalProperties(), std::vector<unsigned>{prop});
    }
    EXPECT_EQ(t3->priority(), 10u);

    // Primary there now: still found, still true, nothing moves.
    EXPECT_TRUE(f.queue.promoteToPrimaryProperty(1, prop));
    EXPECT_EQ(t3->getProperties(), std::vector<unsigned>{prop});
    EXPECT_TRUE(t2->getProperties().empty());
    EXPECT_FALSE(f.queue.promoteToPrimaryProperty(1, prop + 1));
    EXPECT_FALSE(f.queue.promoteToPrimaryProperty(3, prop));

    // Places are unchanged.
    EXPECT_EQ(f.takeNames(4), "123X");
}

TEST(TransactionQueue, TakeHookSeesEveryResultUnderTheLock)
{
    QueueFixture f;
    f.enqueueAll({{'A', 10, false, 4}});
    std::vector<DeviceTransaction*> seen;
    TransactionQueue::TakeHook hook = [&](DeviceTransaction* t) { seen.push_back(t); };
    DeviceTransaction* taken = f.queue.takeNextTransaction(hook);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(f.queue.takeNextTransaction(hook), nullptr);  // after the idle second
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], taken);
    EXPECT_EQ(seen[1], nullptr);
}

TEST(TransactionQueue, IdleTakeReturnsNullAfterAboutASecondAndWakesForWork)
{
    typedef std::chrono::steady_clock Clock;
    QueueFixture f;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(f.queue.takeNextTransaction(), nullptr);
    const double idle = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(idle, 0.9);
    EXPECT_LT(idle, 5.0);

    DeviceTransaction* late = f.make('L', 10);
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        f.queue.enqueue(late, false);
    });
    start = Clock::now();
    EXPECT_EQ(f.queue.takeNextTransaction(), late);
    const double woken = std::chrono::duration<double>(Clock::now() - start).count();
    producer.join();
    EXPECT_LT(woken, 0.9);
}

TEST(TransactionQueueDeathTest, TakeAllStopsAtANullElement)
{
    EXPECT_DEATH(
        {
            TransactionQueue queue;
            queue.enqueue(nullptr, false);
            std::vector<DeviceTransaction*> out;
            queue.takeAll(1, out);
        },
        "pTrans.*norbtransactionqueue");
}

}  // namespace
