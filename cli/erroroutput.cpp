#include "cli/erroroutput.h"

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

// "2026-12-15 09:00:00 file.cpp:12:Class::Method():ERROR:message\n" -> "message".
std::string ErrorMessageOf(std::string_view line) {
    std::string marker = "():" + std::string(log::LevelWord(LOG_ERROR)) + ":";
    std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return {};
    std::string_view message = line.substr(at + marker.size());
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.remove_suffix(1);
    return std::string(message);
}

}  // namespace

ErrorOutput::ErrorOutput(bool showLog)
    : showLog_(showLog), terminal_(::isatty(STDERR_FILENO) != 0) {}

void ErrorOutput::Write(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (firstError_.empty()) firstError_ = ErrorMessageOf(line);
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
    WriteAll(std::string("\r") + progress_);
}

void ErrorOutput::WriteLine(std::string_view text) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    WriteAll(std::string(text) + "\n");
}

std::string ErrorOutput::FirstError() const {
    std::lock_guard lock(mutex_);
    return firstError_;
}

void ErrorOutput::ClearProgressLocked() {
    if (progress_.empty()) return;
    WriteAll(kClearLine);
    progress_.clear();
}

}  // namespace quarn::cli
