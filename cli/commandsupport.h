#pragma once

#include "package/packageopener.h"

namespace quarn::cli {

// Logs the package layer's messages under the command's name, as the job's go under the
// worker's.
const package::LogFunction& CommandLog();

}  // namespace quarn::cli
