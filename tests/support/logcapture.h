/*
 * Keeps a copy of each log line in memory under a mutex, so that threads may log while a test
 * reads.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/writelog.h"

namespace quarn::testsupport {

// Collects every finished log line while it lives.
class LogCapture : public quarn::log::LogSink {
public:
    LogCapture() : previous_(quarn::log::SetLogSink(this)) {}
    // Puts back the sink it replaced, so nested captures have to end in reverse order.
    ~LogCapture() override { quarn::log::SetLogSink(previous_); }

    void Write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    quarn::log::LogSink* previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quarn::testsupport
