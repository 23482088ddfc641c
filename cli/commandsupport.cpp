#include "cli/commandsupport.h"

#include "log/writelog.h"

namespace quarn::cli {

const package::LogFunction& CommandLog() {
    static const package::LogFunction log = [](log::Level level, std::string_view message) {
        QUARN_LOG_AT(level, "%.*s", static_cast<int>(message.size()), message.data());
    };
    return log;
}

}  // namespace quarn::cli
