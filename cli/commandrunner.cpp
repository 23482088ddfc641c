#include "cli/commandrunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "cli/erroroutput.h"
#include "cli/outcomeline.h"
#include "cli/passwordsource.h"
#include "log/writelog.h"
#include "package/cancellablejob.h"
#include "platform/fileio.h"

namespace quarn::cli {
namespace {

// Often enough that the line moves with the work, seldom enough that drawing it costs nothing.
constexpr int kTickMilliseconds = 250;

Result RunOnWorkerThread(const std::function<Result(const std::atomic<bool>&)>& work,
                         const std::atomic<bool>& cancel) {
    QUARN_LOG(Info, "ThreadId = 0x%x", static_cast<unsigned>(::gettid()));
    return work(cancel);
}

}  // namespace

RunOutcome RunCancellable(SignalWatch& watch,
                          const std::function<Result(const std::atomic<bool>& cancel)>& work,
                          const std::function<void()>& tick) {
    RunOutcome outcome;
    auto keep = [&outcome](Result result) { outcome.result = std::move(result); };
    package::CancellableJob job;
    // The job's thread tells that the work is over by closing the pipe's writing end, not by
    // writing to it: an end of the pipe is seen whatever happens, while a wake-up that failed to
    // be written would leave this thread waiting for good, deaf to the signals as well.
    // Without a pipe (nor, below, a thread), the work runs here and signals wait until it ends;
    // nothing ticks meanwhile.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        job.Run(work, keep);
        return outcome;
    }
    platform::UniqueFd ended(ends[0]);
    platform::UniqueFd heldByJob(ends[1]);
    const bool started = job.Start(
        [&work](const std::atomic<bool>& cancel) { return RunOnWorkerThread(work, cancel); },
        [&keep, &heldByJob](Result result) {
            keep(std::move(result));
            (void)heldByJob.reset();
        });
    if (!started) {
        job.Run(work, keep);
        return outcome;
    }
    for (;;) {
        WaitResult waited =
            WaitForInput(ended.get(), &watch, nullptr, tick ? kTickMilliseconds : -1);
        if (waited.readable) break;
        if (waited.signal == 0) {
            tick();
            continue;
        }
        if (outcome.signal == 0) outcome.signal = waited.signal;
        job.Cancel();
    }
    job.Wait();
    // A signal that came after the work was already complete changes nothing it did.
    if (outcome.result.outcome != Outcome::Cancelled) outcome.signal = 0;
    return outcome;
}

void RunLogged(const Arguments& arguments, const std::function<void()>& step) {
    ErrorOutput output(arguments.Has("verbose"));
    log::LogSink* previous = log::SetLogSink(&output);
    step();
    log::SetLogSink(previous);
}

int RunCommand(const Arguments& arguments, SignalWatch& watch, const CommandTexts& texts,
               const CommandWork& work) {
    SecretString password;
    if (std::optional<int> failed = ReadPassword(arguments, watch, password)) return *failed;

    ErrorOutput output(arguments.Has("verbose"));
    log::SetLogSink(&output);
    CommandReport report;
    ProgressCounter progress;
    std::optional<ProgressLine> line;
    if (output.terminal() && !texts.progressText.empty()) {
        line.emplace(output, texts.progressText, progress);
    }
    RunOutcome outcome = RunCancellable(
        watch,
        [&](const std::atomic<bool>& cancel) {
            return work(cancel, password.view(), progress, report);
        },
        line ? std::function<void()>([&line] { line->Tick(); }) : std::function<void()>());
    log::SetLogSink(nullptr);
    // The outcome line stands alone, and a command that ends without one leaves nothing behind.
    output.ClearProgress();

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
