#pragma once

#include <optional>

#include "cli/arguments.h"
#include "cli/signalwatch.h"
#include "package/secret.h"

namespace quarn::cli {

// The password from where the options say: --password-stdin, --password-file, or else the
// terminal's prompt. An exit status when none could be had (the reason already printed).
std::optional<int> ReadPassword(const Arguments& arguments, SignalWatch& watch,
                                SecretString& password);

}  // namespace quarn::cli
