#pragma once

#include <cstddef>
#include <string_view>

namespace quarn::log {

enum class Level { Info = 2, Warning = 3, Error = 4, Debug = 5 };

// Builds one finished line (local time, source location, level word, message) and hands it to
// the current log sink. Every call produces a line; there is no threshold and no length limit.
void WriteLog(Level level, const char* format, const char* file, int line, const char* function,
              ...) __attribute__((format(printf, 2, 6)));

// Receives finished lines, possibly from several threads at once.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Write(std::string_view line) = 0;
};

// Standard error, one write(2) per line, so lines of two threads never interleave.
LogSink& StandardErrorSink();

// Replaces the sink; nullptr drops every line. Returns the previous sink. Meant to be called
// before the threads that log are started.
LogSink* SetLogSink(LogSink* sink);

std::string_view LevelWord(Level level);

// The "Class::Method" part of a compiler's pretty function name, computed at compile time so
// that no call site types its own name.
struct FunctionName {
    static constexpr std::size_t kCapacity = 192;
    char text[kCapacity]{};

    consteval explicit FunctionName(std::string_view pretty) {
        std::string_view name = QualifiedName(pretty);
        for (std::size_t i = 0; i < name.size() && i + 1 < kCapacity; ++i)
            text[i] = name[i];
    }

    static constexpr std::string_view QualifiedName(std::string_view pretty) {
        // A lambda names its enclosing function first: "F(args)::<lambda()>".
        std::string_view name = pretty.substr(0, ParameterListStart(pretty));
        // Drop the return type and any "static"/"virtual" before the name.
        std::size_t depth = 0;
        for (std::size_t i = name.size(); i-- > 0;) {
            char c = name[i];
            if (c == '>') ++depth;
            if (c == '<' && depth > 0) --depth;
            if (c == ' ' && depth == 0) {
                name = name.substr(i + 1);
                break;
            }
        }
        // Keep the class and the method: namespaces are not part of the logged name.
        std::size_t last = name.rfind("::");
        if (last != std::string_view::npos && last > 0) {
            std::size_t previous = name.rfind("::", last - 1);
            if (previous != std::string_view::npos) name = name.substr(previous + 2);
        }
        return name;
    }

private:
    static constexpr std::size_t ParameterListStart(std::string_view pretty) {
        std::size_t depth = 0;
        for (std::size_t i = 0; i < pretty.size(); ++i) {
            char c = pretty[i];
            if (c == '<') ++depth;
            if (c == '>' && depth > 0) --depth;
            if (c == '(' && depth == 0) {
                // "operator()" keeps its own parentheses.
                if (pretty.substr(0, i).ends_with("operator")) {
                    i += 1;
                    continue;
                }
                return i;
            }
        }
        return pretty.size();
    }
};

}  // namespace quarn::log

// Logs at LEVEL (Info, Warning, Error or Debug) with the calling function's own file, line and
// "Class::Method" name.
#define QUARN_LOG(level, format, ...) \
    QUARN_LOG_AT(::quarn::log::Level::level, format __VA_OPT__(, ) __VA_ARGS__)

// The same at a level only known when the program runs.
#define QUARN_LOG_AT(level, format, ...)                                                      \
    do {                                                                                      \
        static constexpr ::quarn::log::FunctionName quarn_log_function_{__PRETTY_FUNCTION__}; \
        ::quarn::log::WriteLog((level), (format), __FILE__, __LINE__,                         \
                               quarn_log_function_.text __VA_OPT__(, ) __VA_ARGS__);          \
    } while (false)
