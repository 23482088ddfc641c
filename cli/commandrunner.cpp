#include "cli/commandrunner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "log/writelog.h"
#include "package/outcome.h"
#include "platform/fileio.h"
#include "platform/startthread.h"

namespace quarn::cli {
namespace {

void RunOnWorkerThread(const std::function<Result(const std::atomic<bool>&)>& work,
                       const std::atomic<bool>& cancel, Result& result, int done) {
    QUARN_LOG(Info, "ThreadId = 0x%x", static_cast<unsigned>(::gettid()));
    result = work(cancel);
    const std::uint64_t one = 1;
    (void)!::write(done, &one, sizeof one);
}

}  // namespace

RunOutcome RunCancellable(SignalWatch& watch,
                          const std::function<Result(const std::atomic<bool>& cancel)>& work) {
    RunOutcome outcome;
    std::atomic<bool> cancel{false};
    platform::UniqueFd done(::eventfd(0, EFD_CLOEXEC));
    if (!done) {
        // Without a way to wait for both (nor, below, a thread), the work runs here and signals
        // wait until it ends.
        outcome.result = work(cancel);
        return outcome;
    }
    std::optional<std::thread> worker =
        platform::StartThread([&work, &cancel, &outcome, fd = done.get()] {
            RunOnWorkerThread(work, cancel, outcome.result, fd);
        });
    if (!worker) {
        outcome.result = work(cancel);
        return outcome;
    }
    for (;;) {
        WaitResult waited = WaitForInput(done.get(), &watch);
        if (waited.readable) break;
        if (outcome.signal == 0) outcome.signal = waited.signal;
        cancel.store(true);
    }
    worker->join();
    // A signal that came after the work was already complete changes nothing it did.
    if (outcome.result.outcome != Outcome::Cancelled) outcome.signal = 0;
    return outcome;
}

}  // namespace quarn::cli
