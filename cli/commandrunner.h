#pragma once

#include <atomic>
#include <functional>

#include "cli/signalwatch.h"
#include "package/outcome.h"

namespace quarn::cli {

// How a command's work ended: its result, and the stop signal that cancelled it, if one
// did.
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

}  // namespace quarn::cli
