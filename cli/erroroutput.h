#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "log/writelog.h"

namespace quarn::cli {

// Standard error, shared by the progress line (drawn by the job's thread), the diagnostic log
// (any thread) and the outcome line. On a terminal a log line never runs into the progress
// line: the progress line is taken away, the log line written, and the progress line drawn
// again below it. Also remembers the first error the job logged, for the outcome line.
class ErrorOutput : public log::LogSink {
public:
    explicit ErrorOutput(bool showLog);

    void Write(std::string_view line) override;
    // Replaces the progress line on a terminal; does nothing elsewhere.
    void ShowProgress(std::string_view text);
    // Takes the progress line away, if one is shown.
    void ClearProgress();
    // Takes the progress line away, if one is shown, and writes a line of its own.
    void WriteLine(std::string_view text);
    bool terminal() const { return terminal_; }
    // The terminal's width now (it may change while a job runs); 0 when unknown.
    int columns() const;

private:
    void ClearProgressLocked();

    mutable std::mutex mutex_;
    const bool showLog_;
    const bool terminal_;
    std::string progress_;  // what the progress line shows now; empty when there is none
};

}  // namespace quarn::cli
