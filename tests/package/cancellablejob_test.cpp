#include "package/cancellablejob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/filefaults.h"

namespace {

using quarn::package::CancellableJob;
using namespace std::chrono_literals;

// Stands for a job that streams until it is told to stop: it ends only through the flag.
int StreamUntilCancelled(const std::atomic<bool>& cancel, std::atomic<bool>& started) {
    started = true;
    while (!cancel.load())
        std::this_thread::sleep_for(1ms);
    return -1;
}

TEST(CancellableJobTest, StartedWorkRunsAndHandsBackOnAThreadOfItsOwn) {
    CancellableJob<int> job;
    std::thread::id workThread;
    std::thread::id handBackThread;
    int handedBack = 0;
    ASSERT_TRUE(job.Start(
        [&](const std::atomic<bool>&) {
            workThread = std::this_thread::get_id();
            return 42;
        },
        [&](int result) {
            handBackThread = std::this_thread::get_id();
            handedBack = result;
        }));
    job.Wait();
    EXPECT_EQ(handedBack, 42);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(handBackThread, workThread);
}

// A stop may come at any moment: before the work has started (a runner that gives up on a job
// it just queued), or while it streams. Either way the work sees it and its result comes back.
TEST(CancellableJobTest, WorkSeesAStopThatCameBeforeOrDuringIt) {
    for (bool beforeStart : {true, false}) {
        SCOPED_TRACE(beforeStart);
        CancellableJob<int> job;
        std::atomic<bool> started{false};
        std::atomic<int> handedBack{0};
        if (beforeStart) job.Cancel();
        ASSERT_TRUE(job.Start(
            [&](const std::atomic<bool>& cancel) { return StreamUntilCancelled(cancel, started); },
            [&](int result) { handedBack = result; }));
        while (!started)
            std::this_thread::yield();
        job.Cancel();
        job.Wait();
        EXPECT_TRUE(job.CancelRequested());
        EXPECT_EQ(handedBack.load(), -1);
    }
}

// Without a thread to be had, nothing runs and the runner learns it: it can do the work another
// way, and no answer comes later from a thread that never was.
TEST(CancellableJobTest, NoThreadToBeHadRunsNothing) {
    quarn::platform::faults::RefuseThreads(true);
    CancellableJob<int> job;
    bool ran = false;
    const bool started = job.Start(
        [&](const std::atomic<bool>&) {
            ran = true;
            return 0;
        },
        [&](int) { ran = true; });
    quarn::platform::faults::ClearFileFaults();
    EXPECT_FALSE(started);
    job.Wait();
    EXPECT_FALSE(ran);
}

}  // namespace
