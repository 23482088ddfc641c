/*
 * Runs a decrypt job and keeps its outcome, failure details and log lines together, so a test can
 * check them once the job has ended.
 */
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/writelog.h"
#include "package/decryptjob.h"
#include "package/failure.h"
#include "tests/support/outcomes.h"

// One run of the job, with every line it logged.
struct JobRun {
    Outcome result = Outcome::Ok;
    quarn::package::Failure failure;
    std::vector<std::pair<quarn::log::Level, std::string>> messages;

    // Level and whole text must both match; part of a line is not enough.
    bool Logged(quarn::log::Level level, const std::string& text) const {
        for (const auto& [l, m] : messages) {
            if (l == level && m == text) return true;
        }
        return false;
    }
    // The first error in logging order, or an empty string when none was logged.
    std::string ErrorText() const {
        for (const auto& [l, m] : messages) {
            if (l == quarn::log::Level::Error) return m;
        }
        return {};
    }
};

// Runs `job` with `hooks`, its log recorded in the run.
inline JobRun RunRecorded(const quarn::package::JobDescription& job,
                          quarn::package::JobHooks hooks) {
    JobRun run;
    // Takes the place of any log hook the caller set. The text is copied because a string_view
    // does not own it.
    hooks.log = [&run](quarn::log::Level level, std::string_view message) {
        run.messages.emplace_back(level, std::string(message));
    };
    quarn::Result result = quarn::package::RunDecryptJob(job, hooks);
    run.result = result.outcome;
    run.failure = std::move(result.failure);
    return run;
}
