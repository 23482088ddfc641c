#include "package/cancellablejob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/filefaults.h"
#include "tests/support/outcomes.h"

namespace {

using quarn::package::CancellableJob;
using namespace std::chrono_literals;

// Stands for a job that streams until it is told to stop: it ends only through the flag.
Result StreamUntilCancelled(const std::atomic<bool>& cancel, std::atomic<bool>& started) {
    started = true;
    while (!cancel.load())
        std::this_thread::sleep_for(1ms);
    return Result{Outcome::Cancelled, {}};
}

TEST(CancellableJobTest, StartedWorkRunsAndHandsBackOnAThreadOfItsOwn) {
    CancellableJob job;
    std::thread::id workThread;
    std::thread::id handBackThread;
    Result handedBack;
    ASSERT_TRUE(job.Start(
        [&](const std::atomic<bool>&) {
            workThread = std::this_thread::get_id();
            Result result{Outcome::WrongPassword, {}};
            result.failure.file = "site.qn";
            return result;
        },
        [&](Result result) {
            handBackThread = std::this_thread::get_id();
            handedBack = std::move(result);
        }));
    job.Wait();
    EXPECT_EQ(handedBack.outcome, Outcome::WrongPassword);
    EXPECT_EQ(handedBack.failure.file, "site.qn");
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(handBackThread, workThread);
}

// A stop may come at any moment: before the work has started (a runner that gives up on a job
// it just queued), or while it streams. Either way the work sees it and its result comes back.
TEST(CancellableJobTest, WorkSeesAStopThatCameBeforeOrDuringIt) {
    for (bool beforeStart : {true, false}) {
        SCOPED_TRACE(beforeStart);
        CancellableJob job;
        std::atomic<bool> started{false};
        Outcome handedBack = Outcome::Ok;
        if (beforeStart) job.Cancel();
        ASSERT_TRUE(job.Start(
            [&](const std::atomic<bool>& cancel) { return StreamUntilCancelled(cancel, started); },
            [&](Result result) { handedBack = result.outcome; }));
        while (!started)
            std::this_thread::yield();
        job.Cancel();
        job.Wait();
        EXPECT_TRUE(job.CancelRequested());
        EXPECT_EQ(handedBack, Outcome::Cancelled);
    }
}

// Without a thread to be had, nothing runs and the runner learns it: it can do the work another
// way, and no answer comes later from a thread that never was.
TEST(CancellableJobTest, NoThreadToBeHadRunsNothing) {
    quarn::platform::faults::RefuseThreads(true);
    CancellableJob job;
    bool ran = false;
    const bool started = job.Start(
        [&](const std::atomic<bool>&) {
            ran = true;
            return Result{};
        },
        [&](Result) { ran = true; });
    quarn::platform::faults::ClearFileFaults();
    EXPECT_FALSE(started);
    job.Wait();
    EXPECT_FALSE(ran);
}

}  // namespace
