#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/progressline.h"
#include "cli/signalwatch.h"
#include "package/outcome.h"

namespace quarn::cli {

// How a command's work ended: its result, and the stop signal that cancelled it, if one did.
struct RunOutcome {
    Result result;
    int signal = 0;
};

// The one way every command runs its work: on a thread of its own, while this thread waits for
// it and for stop signals. A signal sets `cancel`, which the work checks between buffers and
// entries; the work then ends as it would on any failure, leaving nothing partial behind, and
// its result comes back with the signal. While it waits, this thread calls `tick`, if given,
// every quarter of a second: the work only keeps counts, and whatever shows them runs here.
RunOutcome RunCancellable(SignalWatch& watch,
                          const std::function<Result(const std::atomic<bool>& cancel)>& work,
                          const std::function<void()>& tick = {});

// What a command's lines on standard error say.
struct CommandTexts {
    std::string package;      // the outcome line's subject for a failure
    std::string successText;  // starts the line on success; without one, success prints nothing
    std::string stoppedText;  // ends the line telling a stop
    // Starts the progress line on a terminal; without one, the command shows no progress.
    std::string progressText;
};

// What the work tells the outcome line besides its result.
struct CommandReport {
    std::string done;  // the line's subject on success ("密码正确: <done>")
    std::string note;  // added at the end of the line
};

// A command's work, on the job's thread: the password read for it, the counter its threads keep
// up to date as they go, and the report it fills for the outcome line.
using CommandWork = std::function<Result(const std::atomic<bool>& cancel, std::string_view password,
                                         ProgressCounter& progress, CommandReport& report)>;

// Runs `step`, which comes before the command's own checks and its work, with the diagnostic log
// as the work will have it: on standard error under --verbose, nowhere otherwise.
void RunLogged(const Arguments& arguments, const std::function<void()>& step);

// Every command's run once its arguments are taken: reads the password, runs the work through
// RunCancellable with the log on standard error under --verbose and, on a terminal, its
// progress line, then prints the line telling a stop or the outcome line, and gives the exit
// status.
int RunCommand(const Arguments& arguments, SignalWatch& watch, const CommandTexts& texts,
               const CommandWork& work);

}  // namespace quarn::cli
