#include "cli/commandsupport.h"

#include <unistd.h>

#include "log/writelog.h"
#include "package/resultcodes.h"
#include "package/statustext.h"

namespace quarn::cli {

const package::LogFunction& CommandLog() {
    static const package::LogFunction log = [](int level, std::string_view message) {
        QUARN_LOG(level, "%.*s", static_cast<int>(message.size()), message.data());
    };
    return log;
}

void PrintLine(const std::string& text) {
    std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

int OpenView(package::DecryptedView& view, const std::string& package) {
    int result = view.Open(package);
    if (result != DECRYPT_OK) ReportFailure(result, package, {});
    return result;
}

void ReportFailure(int result, const std::string& package, const archive::ArchiveFailure& failure) {
    std::string text = archive::ZipStatusText(result);
    if (text.empty()) text = package::StatusTextFor(result);
    if (text.empty()) text = "未完成";
    std::string line = text + " (" + std::to_string(result) + "): " + package;
    if (!failure.entry.empty()) line += ": " + failure.entry;
    if (!failure.detail.empty()) line += ": " + failure.detail;
    PrintLine(line);
}

}  // namespace quarn::cli
