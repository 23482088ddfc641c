/*
 * Picks one source for the password, reads it, and turns a failure into a printed line and an exit
 * status. The two options are checked against each other before anything is read; then a file,
 * redirected standard input or the terminal prompt fills the caller's SecretString. Each way
 * reports through a PasswordResult, so a single switch decides the outcome.
 */
#include "cli/passwordsource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/outcomeline.h"
#include "cli/passwordinput.h"
#include "platform/fileio.h"

namespace quarn::cli {
namespace {

PasswordResult ReadPasswordFile(const std::string& file, SignalWatch& watch,
                                SecretString& password) {
    // O_NOCTTY keeps a terminal device named as the file from becoming the controlling terminal.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return {PasswordStatus::kFailed, errno, 0};
    return ReadPasswordLine(fd.get(), &watch, password);
}

}  // namespace

std::optional<int> ReadPassword(const Arguments& arguments, SignalWatch& watch,
                                SecretString& password) {
    bool fromStdin = arguments.Has("password-stdin");
    bool fromFile = arguments.Has("password-file");
    if (fromStdin && fromFile) {
        return UsageError("--password-stdin and --password-file exclude each other");
    }
    std::string source = "standard input";
    PasswordResult read;
    if (fromFile) {
        source = arguments.values.at("password-file");
        read = ReadPasswordFile(source, watch, password);
    } else if (fromStdin && !::isatty(STDIN_FILENO)) {
        read = ReadPasswordLine(STDIN_FILENO, &watch, password);
    } else {
        // --password-stdin at a terminal is a person typing: no echo there either.
        source = "the terminal";
        read = PromptPassword(STDIN_FILENO, "密码：", watch, password);
    }
    switch (read.status) {
        case PasswordStatus::kRead:
            break;
        // Reached when neither option is given and standard input is redirected, since the prompt
        // reads that descriptor.
        case PasswordStatus::kNotATerminal:
            return UsageError("no password: use --password-stdin or --password-file");
        case PasswordStatus::kFailed: {
            platform::FileError error;
            error.code = read.errorCode;
            error.path = source;
            return FileProblem("Couldn't read the password: " + error.Describe());
        }
        case PasswordStatus::kTooLong:
            return UsageError("the password from " + source + " is longer than " +
                              std::to_string(kMaxPasswordBytes) + " bytes");
        case PasswordStatus::kInterrupted:
            return StoppedBy(read.signal);
    }
    // A blank first line, input that ends at once and Ctrl-D at an empty prompt all come back as
    // kRead, so emptiness is caught here.
    if (password.empty()) return UsageError("请填写数据包的密码！");
    return std::nullopt;
}

}  // namespace quarn::cli
