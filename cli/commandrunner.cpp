#include "cli/commandrunner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "cli/outcomeline.h"
#include "cli/passwordsource.h"
#include "log/writelog.h"
#include "package/cancellablejob.h"
#include "platform/fileio.h"

namespace quarn::cli {
namespace {

Result RunOnWorkerThread(const std::function<Result(const std::atomic<bool>&)>& work,
                         const std::atomic<bool>& cancel) {
    QUARN_LOG(Info, "ThreadId = 0x%x", static_cast<unsigned>(::gettid()));
    return work(cancel);
}

}  // namespace

RunOutcome RunCancellable(SignalWatch& watch,
                          const std::function<Result(const std::atomic<bool>& cancel)>& work) {
    RunOutcome outcome;
    auto keep = [&outcome](Result result) { outcome.result = std::move(result); };
    package::CancellableJob job;
    platform::UniqueFd done(::eventfd(0, EFD_CLOEXEC));
    // Without a way to wait for both (nor, below, a thread), the work runs here and signals wait
    // until it ends.
    if (!done) {
        job.Run(work, keep);
        return outcome;
    }
    const bool started = job.Start(
        [&work](const std::atomic<bool>& cancel) { return RunOnWorkerThread(work, cancel); },
        [&keep, fd = done.get()](Result result) {
            keep(std::move(result));
            const std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
        });
    if (!started) {
        job.Run(work, keep);
        return outcome;
    }
    for (;;) {
        WaitResult waited = WaitForInput(done.get(), &watch);
        if (waited.readable) break;
        if (outcome.signal == 0) outcome.signal = waited.signal;
        job.Cancel();
    }
    job.Wait();
    // A signal that came after the work was already complete changes nothing it did.
    if (outcome.result.outcome != Outcome::Cancelled) outcome.signal = 0;
    return outcome;
}

int RunCommand(const Arguments& arguments, SignalWatch& watch, const CommandTexts& texts,
               const CommandWork& work) {
    SecretString password;
    if (std::optional<int> failed = ReadPassword(arguments, watch, password)) return *failed;

    ErrorOutput output(arguments.Has("verbose"));
    log::SetLogSink(&output);
    CommandReport report;
    RunOutcome outcome = RunCancellable(watch, [&](const std::atomic<bool>& cancel) {
        return work(cancel, password.view(), output, report);
    });
    log::SetLogSink(nullptr);

    if (outcome.signal != 0) {
        output.WriteLine("quarn-cli: stopped by " + SignalName(outcome.signal) + texts.stoppedText);
        return StoppedBy(outcome.signal);
    }
    const Result& result = outcome.result;
    if (result.ok() && texts.successText.empty()) return 0;
    output.WriteLine(
        OutcomeLine(result, texts.successText, result.ok() ? report.done : texts.package) +
        report.note);
    return ExitStatus(result.outcome);
}

}  // namespace quarn::cli
