#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/erroroutput.h"

namespace quarn::cli {

// How far a job has come, in bytes. The job's threads add to `done` or store it as they go, and
// nothing else: the line is drawn from it by the thread that waits for the job, so the work
// pays one relaxed atomic operation per buffer for it.
struct ProgressCounter {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};  // 0 until the job knows it
};

// "512 B", "1.2 GiB", "10.0 GiB": binary units, one decimal from KiB up.
std::string FormatBytes(std::uint64_t bytes);

// "85 MiB/s", "1.5 KiB/s": the same units, whole from 10 up, where a tenth is noise.
std::string FormatRate(double bytesPerSecond);

// "1:52", "1:02:03": what remains at the rate so far; "--" while there is no rate yet to go by,
// once every byte is counted, or when the rate gives more than 99 hours.
std::string FormatTimeLeft(std::uint64_t done, std::uint64_t total, double seconds);

// The progress line for `done` of `total` bytes after `seconds`:
//   正在解密，请稍候...  12% (1.2 GiB / 10.0 GiB, 85 MiB/s, 1:52 left)
// On a terminal narrower than that (`columns`; 0 when unknown) the prefix goes first, then all
// but the share; empty when not even the share fits. A line as wide as the terminal would
// wrap, and a wrapped line can no longer be replaced in place.
std::string ProgressText(std::string_view prefix, std::uint64_t done, std::uint64_t total,
                         double seconds, int columns);

// The columns a terminal gives the text: two for East Asian wide characters, one for others.
int DisplayColumns(std::string_view text);

// The progress line of one job on a terminal. Tick() is called now and then by the thread that
// waits for the job; once the job has run for a second, each call redraws the line from the
// counter. A short job never shows one.
class ProgressLine {
public:
    ProgressLine(ErrorOutput& output, std::string prefix, const ProgressCounter& counter);

    void Tick();

private:
    ErrorOutput& output_;
    const std::string prefix_;
    const ProgressCounter& counter_;
    const std::chrono::steady_clock::time_point start_;
    std::string shown_;
};

}  // namespace quarn::cli
