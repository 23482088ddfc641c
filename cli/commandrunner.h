#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/erroroutput.h"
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
// its result comes back with the signal.
RunOutcome RunCancellable(SignalWatch& watch,
                          const std::function<Result(const std::atomic<bool>& cancel)>& work);

// What the outcome line of a command says around its result.
struct CommandTexts {
    std::string package;      // the line's subject for a failure
    std::string successText;  // starts the line on success; without one, success prints nothing
    std::string stoppedText;  // ends the line telling a stop
};

// What the work tells the outcome line besides its result.
struct CommandReport {
    std::string done;  // the line's subject on success ("密码正确: <done>")
    std::string note;  // added at the end of the line
};

// A command's work, on the job's thread: the password read for it, the output its progress and
// log go to, and the report it fills for the outcome line.
using CommandWork = std::function<Result(const std::atomic<bool>& cancel, std::string_view password,
                                         ErrorOutput& output, CommandReport& report)>;

// Every command's run once its arguments are taken: reads the password, runs the work through
// RunCancellable with the log on standard error under --verbose, then prints the line telling
// a stop or the outcome line, and gives the exit status.
int RunCommand(const Arguments& arguments, SignalWatch& watch, const CommandTexts& texts,
               const CommandWork& work);

}  // namespace quarn::cli
