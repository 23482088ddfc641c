#pragma once

#include <string>

#include "archive/archiveresult.h"
#include "package/decryptedview.h"

namespace quarn::cli {

// Logs the package layer's messages under the command's name, as the job's go under the
// worker's.
const package::LogFunction& CommandLog();

// One line on standard error.
void PrintLine(const std::string& text);

// Opens the view with the job's checks; on failure prints the outcome line and returns the code.
int OpenView(package::DecryptedView& view, const std::string& package);

// The outcome line of a failed archive command: status text, code, package, then the entry
// and the reason when known.
void ReportFailure(int result, const std::string& package, const archive::ArchiveFailure& failure);

}  // namespace quarn::cli
