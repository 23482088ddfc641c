/*
 * Keeps process-wide switches that tests set and the file layer consults before its real system
 * calls. Each step has an errno and an allowance: with errno 0 the step passes, otherwise the
 * allowance is used up first and the errno comes back from then on. The hook runs ahead of that
 * check, on the calling thread.
 */
#include "platform/filefaults.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

namespace quarn::platform::faults {
namespace {

// kStdout has to stay the last enumerator: the table is sized from it, and a step added after it
// would index past the end.
constexpr std::size_t kSteps = static_cast<std::size_t>(FileStep::kStdout) + 1;

struct StepFaultState {
    std::atomic<int> code{0};
    std::atomic<std::uint64_t> allowance{0};  // bytes or calls that still pass
};

StepFaultState steps[kSteps];
std::atomic<bool> unnamedForbidden{false};
std::atomic<bool> renameFlagsForbidden{false};
std::atomic<bool> hardLinksForbidden{false};
// Threads that may still start before every one is refused; -1 for no limit.
std::atomic<int> threadsLeft{-1};
std::atomic<bool> caseFolded{false};
std::atomic<bool> hasStepHook{false};

// Made on first use, so that a hook set while a test program starts (before main) is not
// overwritten by this file's own initialisation.
std::function<void(FileStep)>& StepHook() {
    static std::function<void(FileStep)> hook;
    return hook;
}

StepFaultState& StateOf(FileStep step) {
    return steps[static_cast<std::size_t>(step)];
}

}  // namespace

void FailFileStep(FileStep step, int code, std::uint64_t afterBytes) {
    StepFaultState& state = StateOf(step);
    // The allowance goes in before the code, because a nonzero code is what arms the step.
    state.allowance.store(afterBytes);
    state.code.store(code);
}

void ForbidUnnamedFiles(bool forbid) {
    unnamedForbidden.store(forbid);
}
void ForbidRenameFlags(bool forbid) {
    renameFlagsForbidden.store(forbid);
}
void ForbidHardLinks(bool forbid) {
    hardLinksForbidden.store(forbid);
}
void RefuseThreads(bool refuse) {
    threadsLeft.store(refuse ? 0 : -1);
}
void RefuseThreadsAfter(int allowed) {
    // A negative count is raised to 0, since ThreadsRefused takes anything below 0 as no limit.
    threadsLeft.store(std::max(allowed, 0));
}
void FoldCase(bool fold) {
    caseFolded.store(fold);
}

void OnFileStep(std::function<void(FileStep)> hook) {
    // The flag is down while the function is exchanged and goes up only for a nonempty one, as
    // calling an empty std::function throws.
    hasStepHook.store(false);
    StepHook() = std::move(hook);
    hasStepHook.store(static_cast<bool>(StepHook()));
}

void ClearFileFaults() {
    OnFileStep({});
    for (StepFaultState& state : steps) {
        // Code first: with it still set, an allowance of 0 would make the step fail.
        state.code.store(0);
        state.allowance.store(0);
    }
    ForbidUnnamedFiles(false);
    ForbidRenameFlags(false);
    ForbidHardLinks(false);
    RefuseThreads(false);
    FoldCase(false);
}

int StepFault(FileStep step) {
    if (hasStepHook.load()) StepHook()(step);
    StepFaultState& state = StateOf(step);
    int code = state.code.load();
    if (code == 0) return 0;
    // With an allowance of 2, two calls pass (2 to 1, 1 to 0) and the third returns the code.
    std::uint64_t left = state.allowance.load();
    if (left == 0) return code;
    state.allowance.store(left - 1);
    return 0;
}

int TransferFault(FileStep step, std::uint64_t& count) {
    if (hasStepHook.load()) StepHook()(step);
    StepFaultState& state = StateOf(step);
    int code = state.code.load();
    if (code == 0) return 0;
    std::uint64_t left = state.allowance.load();
    if (left == 0) return code;
    // With 100 bytes left, a transfer of 64 passes and leaves 36; the next 64 are cut to 36, and
    // the one after that fails.
    count = std::min(count, left);
    state.allowance.store(left - count);
    return 0;
}

bool UnnamedFilesForbidden() {
    return unnamedForbidden.load();
}
bool RenameFlagsForbidden() {
    return renameFlagsForbidden.load();
}
bool HardLinksForbidden() {
    return hardLinksForbidden.load();
}
bool ThreadsRefused() {
    int left = threadsLeft.load();
    // A failed exchange reloads left, so two threads cannot take the same slot. On success left
    // keeps the value before the decrement: the last permitted thread sees 1, the next one 0.
    while (left > 0 && !threadsLeft.compare_exchange_weak(left, left - 1)) {
    }
    return left == 0;
}
bool CaseFolded() {
    return caseFolded.load();
}

bool StepAllowed(FileStep step, FileError& error, const std::string& path) {
    const int code = StepFault(step);
    return code == 0 || FailWith(error, path, code);
}

}  // namespace quarn::platform::faults
