#include "cli/erroroutput.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace quarn::cli {
namespace {

constexpr std::string_view kClearLine = "\r\033[K";

void WriteAll(std::string_view text) {
    // A closed or broken standard error loses the text, never the exit status.
    while (!text.empty()) {
        ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

ErrorOutput::ErrorOutput(bool showLog)
    : showLog_(showLog), terminal_(::isatty(STDERR_FILENO) != 0) {}

void ErrorOutput::Write(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!showLog_) return;
    if (progress_.empty()) {
        WriteAll(line);
        return;
    }
    WriteAll(std::string(kClearLine) + std::string(line) + progress_);
}

void ErrorOutput::ShowProgress(std::string_view text) {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    progress_ = text;
    // Cleared after the text, not before: a line drawn over a longer one leaves none of it, and
    // the terminal never shows an empty line in between.
    WriteAll("\r" + progress_ + "\033[K");
}

void ErrorOutput::ClearProgress() {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
}

void ErrorOutput::WriteLine(std::string_view text) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    WriteAll(std::string(text) + "\n");
}

int ErrorOutput::columns() const {
    winsize size{};
    if (!terminal_ || ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void ErrorOutput::ClearProgressLocked() {
    if (progress_.empty()) return;
    WriteAll(kClearLine);
    progress_.clear();
}

}  // namespace quarn::cli
