#include "cli/outcome.h"

#include <unistd.h>

#include "archive/archiveresult.h"
#include "archive/entrylist.h"
#include "package/resultcodes.h"
#include "package/statustext.h"

namespace quarn::cli {

void PrintLine(const std::string& text) {
    std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::string OutcomeLine(int result, const std::string& successText, const std::string& subject,
                        const package::Failure& failure) {
    // Paths and reasons may carry anything a file name can: no byte of them may move the cursor
    // or forge another line.
    if (result == DECRYPT_OK) return successText + ": " + archive::PrintableText(subject);
    std::string text = archive::StatusText(result);
    std::string line =
        (text.empty() ? std::string("未完成") : text) + " (" + std::to_string(result) + "): ";
    if (failure.fromFileStep && !failure.reason.empty()) {
        return line + archive::PrintableText(failure.reason);
    }
    line += archive::PrintableText(subject);
    if (!failure.entry.empty()) line += ": " + failure.entry;
    // A wrong password needs no more words than its status.
    if (result != DECRYPT_ERR_PASSWORD && !failure.reason.empty()) {
        line += ": " + archive::PrintableText(failure.reason);
    }
    return line;
}

int UsageError(const std::string& text) {
    PrintLine("quarn-cli: " + text);
    PrintLine("Try 'quarn-cli --help'.");
    return kUsageError;
}

int FileProblem(const std::string& text) {
    PrintLine("quarn-cli: " + text);
    return DECRYPT_ERR_OPEN;
}

int StoppedBy(int signal) {
    return 128 + signal;
}

int ExitStatus(int result) {
    return result >= 0 && result <= 255 ? result : static_cast<int>(DECRYPT_ERR_OPEN);
}

}  // namespace quarn::cli
