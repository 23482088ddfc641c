#pragma once

#include <string_view>

#include "package/packageopener.h"

namespace quarn::cli {

// Logs the package layer's messages under the command's name, as the job's go under the
// worker's.
const package::LogFunction& CommandLog();

enum class Written { kAll, kReaderGone, kFailed };

// All of `bytes` to standard output. A reader that stopped early (quarn-cli list | head) wanted
// no more: kReaderGone, which is not an error.
Written WriteStandardOutput(std::string_view bytes);

}  // namespace quarn::cli
