#include "cli/outcomeline.h"

#include <unistd.h>

#include "archive/entrylist.h"
#include "log/text.h"
#include "package/outcome.h"
#include "package/statustext.h"

namespace quarn::cli {

void PrintLine(const std::string& text) {
    std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::string OutcomeLine(const Result& result, const std::string& successText,
                        const std::string& subject) {
    const package::Failure& failure = result.failure;
    // Paths and reasons may carry anything a file name can: no byte of them may move the cursor
    // or forge another line.
    if (result.ok()) return successText + ": " + text::PrintableText(subject);
    std::string text = package::StatusText(result.outcome);
    std::string line = (text.empty() ? std::string("未完成") : text) + " (" +
                       std::to_string(CodeOf(result.outcome)) + "): ";
    // A file step's reason names its file: the package is not to blame for another file's
    // failure, only the entry it was for, if any, is told.
    if (failure.fromFileStep && !failure.reason.empty()) {
        if (!failure.entry.empty()) line += failure.entry + ": ";
        return line + text::PrintableText(failure.reason);
    }
    line += text::PrintableText(subject);
    if (!failure.entry.empty()) line += ": " + failure.entry;
    if (!failure.reason.empty()) line += ": " + text::PrintableText(failure.reason);
    return line;
}

int UsageError(const std::string& text) {
    PrintLine("quarn-cli: " + text);
    PrintLine("Try 'quarn-cli --help'.");
    return kUsageError;
}

int FileProblem(const std::string& text) {
    // Scripts read one form for every outcome, whether the job or the command line found it.
    const Outcome outcome = Outcome::OpenFailed;
    PrintLine(std::string(package::StatusText(outcome)) + " (" + std::to_string(CodeOf(outcome)) +
              "): " + text::PrintableText(text));
    return ExitStatus(outcome);
}

int StoppedBy(int signal) {
    return 128 + signal;
}

int ExitStatus(Outcome outcome) {
    const int code = CodeOf(outcome);
    return code >= 0 && code <= 255 ? code : CodeOf(Outcome::OpenFailed);
}

}  // namespace quarn::cli
