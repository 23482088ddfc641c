#include "cli/progressline.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "log/text.h"

namespace quarn::cli {
namespace {

constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr std::size_t kLastUnit = std::size(kUnits) - 1;
constexpr double kShowAfterSeconds = 1.0;
// Beyond this an estimate says nothing a person could plan by.
constexpr double kLongestTimeLeft = 99.0 * 3600 + 59 * 60 + 59;

// The largest unit that keeps the number, once rounded, under 1024: 1023.97 KiB is "1.0 MiB",
// not "1024.0 KiB".
std::string InBinaryUnits(double bytes, bool wholeFromTen) {
    std::size_t unit = 0;
    for (;;) {
        const int decimals = unit == 0 || (wholeFromTen && bytes >= 9.95) ? 0 : 1;
        const double roundsUpToNextUnit = decimals == 0 ? 1023.5 : 1023.95;
        if (bytes < roundsUpToNextUnit || unit == kLastUnit) {
            return text::Printf("%.*f %s", decimals, bytes, kUnits[unit]);
        }
        bytes /= 1024;
        ++unit;
    }
}

bool IsWide(std::uint32_t code) {
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
           (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
}

// A line fits when it leaves the last column free: the cursor would otherwise wait past the
// edge, and terminals differ in what the next character does there.
bool Fits(const std::string& line, int columns) {
    return columns <= 0 || DisplayColumns(line) < columns;
}

}  // namespace

std::string FormatBytes(std::uint64_t bytes) {
    return InBinaryUnits(static_cast<double>(bytes), false);
}

std::string FormatRate(double bytesPerSecond) {
    return InBinaryUnits(bytesPerSecond, true) + "/s";
}

std::string FormatTimeLeft(std::uint64_t done, std::uint64_t total, double seconds) {
    // With every byte counted and the job still running (a sync, the last entries' files, or
    // a reader that reads some bytes twice), the bytes no longer tell the time.
    if (done == 0 || done >= total || seconds <= 0) return "--";
    const double left =
        std::ceil(static_cast<double>(total - done) * seconds / static_cast<double>(done));
    if (left > kLongestTimeLeft) return "--";
    const auto whole = static_cast<unsigned>(left);
    const unsigned hours = whole / 3600;
    const unsigned minutes = whole / 60 % 60;
    const unsigned secondsLeft = whole % 60;
    if (hours == 0) return text::Printf("%u:%02u", minutes, secondsLeft);
    return text::Printf("%u:%02u:%02u", hours, minutes, secondsLeft);
}

std::string ProgressText(std::string_view prefix, std::uint64_t done, std::uint64_t total,
                         double seconds, int columns) {
    done = std::min(done, total);
    const int percent = total == 0 ? 100
                                   : static_cast<int>(std::floor(static_cast<double>(done) * 100.0 /
                                                                 static_cast<double>(total)));
    const std::string share = text::Printf("%3d%%", percent);
    const std::string rate =
        seconds > 0 ? FormatRate(static_cast<double>(done) / seconds) : std::string("--");
    const std::string figures = share + " (" + FormatBytes(done) + " / " + FormatBytes(total) +
                                ", " + rate + ", " + FormatTimeLeft(done, total, seconds) +
                                " left)";
    for (const std::string& line : {std::string(prefix) + " " + figures, figures, share}) {
        if (Fits(line, columns)) return line;
    }
    return {};
}

int DisplayColumns(std::string_view text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = std::max<std::size_t>(text::NextCharacter(text, i, code), 1);
        columns += IsWide(code) ? 2 : 1;
        i += length;
    }
    return columns;
}

ProgressLine::ProgressLine(ErrorOutput& output, std::string prefix, const ProgressCounter& counter)
    : output_(output),
      prefix_(std::move(prefix)),
      counter_(counter),
      start_(std::chrono::steady_clock::now()) {}

void ProgressLine::Tick() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::uint64_t total = counter_.total.load(std::memory_order_relaxed);
    if (seconds < kShowAfterSeconds || total == 0) return;
    const std::uint64_t done = counter_.done.load(std::memory_order_relaxed);
    std::string line = ProgressText(prefix_, done, total, seconds, output_.columns());
    if (line == shown_) return;
    shown_ = line;
    output_.ShowProgress(shown_);
}

}  // namespace quarn::cli
