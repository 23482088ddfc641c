#pragma once

#include <cstddef>
#include <string>

#include "cli/signalwatch.h"
#include "package/secret.h"

namespace quarn::cli {

// No password comes near this; a bound keeps `--password-stdin </dev/zero` from growing memory
// for ever.
inline constexpr std::size_t kMaxPasswordBytes = 64 * 1024;

enum class PasswordStatus {
    kRead,
    kNotATerminal,  // only from PromptPassword
    kFailed,        // errorCode says why
    kTooLong,       // more than kMaxPasswordBytes before the line ended
    kInterrupted,   // a watched signal arrived: `signal`
};

struct PasswordResult {
    PasswordStatus status = PasswordStatus::kRead;
    int errorCode = 0;
    int signal = 0;
};

// The first line of what fd gives (a trailing "\n" or "\r\n" is not part of it, nor is a UTF-8
// byte-order mark before it, which editors on Windows put at the start of text files).
// Waiting for input ends early when `watch` has a signal.
PasswordResult ReadPasswordLine(int fd, SignalWatch* watch, SecretString& password);

// Prompts on the terminal and reads a line without echo, byte by byte (no canonical-mode line
// limit), handling the erase and kill keys. The terminal's own mode comes back on every way
// out, also when `watch` or SIGQUIT interrupt; Ctrl-Z gives it back while the program is
// stopped, and echo goes off again once it continues. After a stop the password is asked
// again, on a line of its own, and what was typed before it is dropped.
PasswordResult PromptPassword(int fd, const char* prompt, SignalWatch& watch,
                              SecretString& password);

}  // namespace quarn::cli
