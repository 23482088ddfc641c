/*
 * Builds each log line in one string, from local time, source location and level word to the
 * message and a newline, then hands it to the current sink. That sink is one atomic pointer shared
 * by all threads. It starts as standard error, and SetLogSink swaps it.
 */
#include "log/writelog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "log/text.h"

namespace quarn::log {
namespace {

class StderrSink final : public LogSink {
public:
    void Write(std::string_view line) override {
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            ssize_t written = ::write(STDERR_FILENO, data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;  // nowhere to report a failing log
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
};

// A static inside the function is set up at first use, so a log call made while other globals are
// still being constructed finds a sink.
std::atomic<LogSink*>& CurrentSink() {
    static std::atomic<LogSink*> sink{&StandardErrorSink()};
    return sink;
}

std::string TimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[128];
    if (localtime_r(&now, &local) == nullptr) return {};
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
    return std::string(text, length);
}

void AppendFormatted(std::string& line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    text::AppendPrintf(line, format, args);
    va_end(args);
}

}  // namespace

LogSink& StandardErrorSink() {
    static StderrSink sink;
    return sink;
}

LogSink* SetLogSink(LogSink* sink) {
    return CurrentSink().exchange(sink);
}

std::string_view LevelWord(Level level) {
    switch (level) {
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
        case Level::Debug:
            break;
    }
    return "DEBUG";
}

void WriteLog(Level level, const char* format, const char* file, int line, const char* function,
              ...) {
    std::string text = TimeText();
    std::string_view word = LevelWord(level);
    // A string_view need not end in NUL, so its length goes in as the precision.
    AppendFormatted(text, "%s:%d:%s():%.*s:", file, line, function, static_cast<int>(word.size()),
                    word.data());
    va_list args;
    va_start(args, function);
    text::AppendPrintf(text, format, args);
    va_end(args);
    text += '\n';
    // Loaded once, so the null test and the call see the same sink even if another thread swaps it
    // between them.
    if (LogSink* sink = CurrentSink().load()) sink->Write(text);
}

}  // namespace quarn::log
