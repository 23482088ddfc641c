#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "package/outcome.h"

namespace quarn::package {

// One job its runner can stop, whichever front end runs it. The work checks the stop flag
// between buffers and entries and, once it is set, ends as it would on any failure, leaving
// nothing partial; the result it gives is handed back to the runner. The work runs on a thread
// of its own: one the job starts (Start), or a worker thread the runner keeps for it (Run).
class CancellableJob {
public:
    using Work = std::function<Result(const std::atomic<bool>& cancel)>;
    // Called on the job's thread once the work is over.
    using HandBack = std::function<void(Result result)>;

    CancellableJob() = default;
    // Waits for the thread Start started.
    ~CancellableJob();
    CancellableJob(const CancellableJob&) = delete;
    CancellableJob& operator=(const CancellableJob&) = delete;

    // From any thread, before the work starts too: the work stops at its next check.
    void Cancel() noexcept { cancel_.store(true); }
    [[nodiscard]] bool CancelRequested() const noexcept { return cancel_.load(); }

    // Runs the work on the calling thread and hands its result back there.
    void Run(const Work& work, const HandBack& handBack);

    // Starts the work on a thread of its own, which hands the result back. False, and nothing
    // runs, when the system gives no thread.
    [[nodiscard]] bool Start(Work work, HandBack handBack);

    // Returns once the thread Start started has ended; at once when there is none.
    void Wait();

private:
    std::atomic<bool> cancel_{false};
    std::optional<std::thread> thread_;
};

}  // namespace quarn::package
