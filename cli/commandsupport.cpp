/*
 * Carries the package layer's messages into the diagnostic log, and writes whole buffers to
 * standard output, telling a reader that went away from a real failure.
 */
#include "cli/commandsupport.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "log/writelog.h"
#include "platform/filefaults.h"

namespace quarn::cli {

const package::LogFunction& CommandLog() {
    static const package::LogFunction log = [](log::Level level, std::string_view message) {
        // The view need not end in a null byte, so its length is passed as the precision.
        QUARN_LOG_AT(level, "%.*s", static_cast<int>(message.size()), message.data());
    };
    return log;
}

Written WriteStandardOutput(std::string_view bytes) {
    namespace faults = platform::faults;
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::uint64_t count = bytes.size() - done;
        if (int code = faults::TransferFault(faults::FileStep::kStdout, count); code != 0) {
            errno = code;
            return code == EPIPE ? Written::kReaderGone : Written::kFailed;
        }
        ssize_t written = ::write(STDOUT_FILENO, bytes.data() + done, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EPIPE) return Written::kReaderGone;
        // Zero counts as a failure too: going round again without progress might never end.
        if (written <= 0) return Written::kFailed;
        done += static_cast<std::size_t>(written);
    }
    return Written::kAll;
}

}  // namespace quarn::cli
