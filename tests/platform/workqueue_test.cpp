// The one queue every command that reads on several threads shares: each item once, in order,
// never more in flight than the consumer allows, and one stop rule that finishes everything
// before the first failure and nothing after it.

#include "platform/workqueue.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/filefaults.h"

using namespace quarn::platform;

namespace {

// Runs `workers` threads over the queue, each calling body(worker, item) for the items it gets.
template <class Body>
void RunWorkers(WorkQueue& queue, std::size_t workers, Body body) {
    WorkerThreads threads(workers, [&](std::size_t) {
        WorkQueue::Worker worker(queue);
        while (std::optional<std::size_t> item = worker.Next())
            body(worker, *item);
    });
    ASSERT_EQ(threads.started(), workers);
}

// Spins until `flag` is set; the test hangs (and its timeout names it) if it never is.
void AwaitSet(const std::atomic<bool>& flag) {
    while (!flag.load())
        std::this_thread::yield();
}

struct Shape {
    std::size_t workers;
    std::size_t items;
    std::size_t ahead;
};

TEST(WorkQueueTest, EveryItemOnceInOrderAndNeverMoreAheadThanAllowed) {
    const Shape shapes[] = {{1, 50, WorkQueue::kNoLimit},
                            {8, 1000, WorkQueue::kNoLimit},
                            {8, 1000, 1},
                            {4, 1000, 3},
                            {16, 200, 7},
                            {3, 0, 2}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(::testing::Message() << shape.workers << " workers, " << shape.items
                                          << " items, " << shape.ahead << " ahead");
        WorkQueue queue(shape.items, shape.ahead);
        std::vector<std::atomic<int>> done(shape.items);
        std::atomic<std::size_t> released{0};
        std::atomic<bool> tooFarAhead{false};
        std::thread consumer;
        if (shape.ahead != WorkQueue::kNoLimit) {
            consumer = std::thread([&] {
                for (std::size_t i = 0; i < shape.items; ++i) {
                    EXPECT_TRUE(queue.WaitFor(i));
                    EXPECT_EQ(done[i].load(), 1);
                    released = i + 1;
                    queue.Release(i);
                }
            });
        }
        std::vector<std::vector<std::size_t>> seen(shape.workers);
        WorkerThreads threads(shape.workers, [&](std::size_t w) {
            WorkQueue::Worker worker(queue);
            while (std::optional<std::size_t> item = worker.Next()) {
                if (shape.ahead != WorkQueue::kNoLimit && *item >= released.load() + shape.ahead) {
                    tooFarAhead = true;
                }
                done[*item].fetch_add(1);
                seen[w].push_back(*item);
            }
        });
        ASSERT_EQ(threads.started(), shape.workers);
        threads.Join();
        if (consumer.joinable()) consumer.join();
        for (std::size_t i = 0; i < shape.items; ++i)
            EXPECT_EQ(done[i].load(), 1) << "item " << i;
        for (const std::vector<std::size_t>& items : seen)
            EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
        EXPECT_FALSE(tooFarAhead.load());
    }
}

// Item 40 fails while item 41 is in progress: 41 is told to stop, nothing after it starts, and
// everything before 40 is finished all the same, however slow.
TEST(WorkQueueTest, FailureFinishesWhatComesBeforeItAndStopsWhatComesAfter) {
    constexpr std::size_t kFailing = 40;
    WorkQueue queue(200);
    std::vector<std::atomic<bool>> started(200), finished(200);
    std::atomic<bool> stopSeen{false};
    std::atomic<bool> failed{false};
    RunWorkers(queue, 6, [&](WorkQueue::Worker& worker, std::size_t item) {
        started[item] = true;
        if (item == kFailing) {
            AwaitSet(started[kFailing + 1]);
            worker.Failed();
            failed = true;
        } else if (item == kFailing + 1) {
            AwaitSet(worker.stop());
            stopSeen = true;
            return;
        } else if (item < kFailing) {
            std::this_thread::yield();
        } else {
            // Held until the failure, so that the workers are all busy when it comes: else one
            // would race through the items after it while item 40 waits for item 41 to start.
            AwaitSet(failed);
        }
        finished[item] = true;
    });
    EXPECT_TRUE(stopSeen.load());
    for (std::size_t i = 0; i < kFailing; ++i) {
        EXPECT_TRUE(finished[i].load()) << "item " << i;
        EXPECT_TRUE(queue.WaitFor(i));
    }
    EXPECT_TRUE(queue.WaitFor(kFailing)) << "the failed item's own result stands";
    EXPECT_FALSE(queue.WaitFor(kFailing + 1));
    // Six workers can have taken at most the five items after the failed one before it failed.
    for (std::size_t i = kFailing + 7; i < 200; ++i)
        EXPECT_FALSE(started[i].load()) << "item " << i;
}

// The consumer that can use nothing after an item (a file it could not place) stops the workers
// the same way, and a stop wakes the workers waiting for it to catch up.
TEST(WorkQueueTest, ConsumerStopsTheWorkersWhereverTheyWait) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "StopAll" : "StopAfter");
        WorkQueue queue(1000, 4);
        std::atomic<std::size_t> highest{0};
        std::thread consumer([&] {
            for (std::size_t i = 0; i < 10; ++i) {
                ASSERT_TRUE(queue.WaitFor(i));
                queue.Release(i);
            }
            ASSERT_TRUE(queue.WaitFor(10));
            // Workers now wait for item 10 to be released, which it never is.
            if (all) {
                queue.StopAll();
            } else {
                queue.StopAfter(10);
            }
            EXPECT_FALSE(queue.WaitFor(11));
        });
        RunWorkers(queue, 8, [&](WorkQueue::Worker&, std::size_t item) {
            std::size_t seen = highest.load();
            while (item > seen && !highest.compare_exchange_weak(seen, item)) {
            }
        });
        consumer.join();
        EXPECT_LT(highest.load(), 10u + 4u);
    }
}

// Items that come over time (batches of outputs as they are written): each is handed out once
// it is added, in order, the producer never gets more than `ahead` past the consumer, and
// closing the queue ends the workers and the consumer after the last item, also when it is
// closed with no item at all.
TEST(WorkQueueTest, OpenEndedQueueTakesItemsAsTheyComeAndEndsWhereClosed) {
    const Shape shapes[] = {{1, 100, 2}, {3, 500, 2}, {8, 500, 5}, {2, 0, 2}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(::testing::Message() << shape.workers << " workers, " << shape.items
                                          << " items, " << shape.ahead << " ahead");
        WorkQueue queue(WorkQueue::OpenEnded{}, shape.ahead);
        std::atomic<std::size_t> added{0};
        std::atomic<std::size_t> released{0};
        std::atomic<bool> early{false};
        std::atomic<bool> tooFarAhead{false};
        std::vector<std::atomic<int>> done(shape.items);
        std::thread consumer([&] {
            std::size_t i = 0;
            for (; queue.WaitFor(i); ++i) {
                EXPECT_EQ(done[i].load(), 1);
                released = i + 1;
                queue.Release(i);
            }
            EXPECT_EQ(i, shape.items) << "the consumer ends after the last item";
        });
        std::thread producer([&] {
            for (std::size_t i = 0; i < shape.items; ++i) {
                ASSERT_TRUE(queue.WaitForRoom());
                if (i >= released.load() + shape.ahead) tooFarAhead = true;
                added = i + 1;
                EXPECT_EQ(queue.Add(), i);
                if (i % 7 == 0) std::this_thread::yield();
            }
            queue.Close();
        });
        RunWorkers(queue, shape.workers, [&](WorkQueue::Worker&, std::size_t item) {
            if (item >= added.load()) early = true;
            done[item].fetch_add(1);
        });
        producer.join();
        consumer.join();
        for (std::size_t i = 0; i < shape.items; ++i)
            EXPECT_EQ(done[i].load(), 1) << "item " << i;
        EXPECT_FALSE(early.load()) << "an item was handed out before it was added";
        EXPECT_FALSE(tooFarAhead.load());
    }
}

// A failed item stops an open-ended queue like any other: the producer waiting for room is told
// that no item more is wanted, and the consumer gets everything up to the failed item.
TEST(WorkQueueTest, FailureInAnOpenEndedQueueTellsTheProducerToStop) {
    WorkQueue queue(WorkQueue::OpenEnded{}, 2);
    std::thread consumer([&] {
        for (std::size_t i = 0; queue.WaitFor(i); ++i) {
            EXPECT_LE(i, 5u);
            queue.Release(i);
        }
    });
    std::size_t added = 0;
    std::thread producer([&] {
        while (queue.WaitForRoom()) {
            (void)queue.Add();
            ++added;
        }
    });
    RunWorkers(queue, 2, [&](WorkQueue::Worker& worker, std::size_t item) {
        if (item == 5) worker.Failed();
    });
    producer.join();
    consumer.join();
    // The producer stays within reach of the consumer, which stops at item 5.
    EXPECT_LE(added, 5u + 1u + 2u);
    EXPECT_FALSE(queue.WaitFor(6));
}

TEST(WorkQueueTest, WithoutThreadsToGiveNoneStart) {
    faults::RefuseThreads(true);
    WorkerThreads threads(4, [](std::size_t) { ADD_FAILURE() << "a thread ran"; });
    faults::RefuseThreads(false);
    EXPECT_EQ(threads.started(), 0u);
}

TEST(WorkQueueTest, UsableCoresAreTheAffinityMaskCapped) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const std::size_t mask = static_cast<std::size_t>(CPU_COUNT(&set));
    EXPECT_EQ(UsableCores(1024), mask);
    EXPECT_EQ(UsableCores(1), 1u);
    EXPECT_EQ(UsableCores(0), 1u);
}

}  // namespace
