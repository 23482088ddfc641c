// quarn-cli extract: the archive's files written below DIR straight from the package; the
// archive itself is never written anywhere.

#include <unistd.h>

#include <climits>
#include <vector>

#include "archive/entrylist.h"
#include "archive/extractor.h"
#include "cli/archivecommands.h"
#include "cli/commandsupport.h"
#include "package/archivename.h"
#include "package/resultcodes.h"

namespace quarn::cli {

std::string DefaultExtractDirectory(const std::string& package) {
    std::string absolute = package;
    if (absolute.empty() || absolute.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
        absolute = std::string(cwd) + "/" + package;
    }
    std::string name = package::ProposeArchiveName(absolute);
    if (name.size() <= 4) return {};
    return absolute.substr(0, absolute.rfind('/') + 1) + name.substr(0, name.size() - 4);
}

int RunExtract(const ArchiveCommand& command, const SecretString& password) {
    package::DecryptedView view(password.view(), CommandLog());
    if (int result = OpenView(view, command.package); result != DECRYPT_OK) return result;
    std::vector<archive::EntryInfo> entries;
    archive::ArchiveFailure failure;
    archive::ExtractSummary summary;
    int result = archive::ListEntries(view, entries, failure);
    if (result == DECRYPT_OK) {
        result = archive::ExtractEntries(view, entries, {command.directory, command.force}, summary,
                                         failure);
    }
    if (result != DECRYPT_OK) {
        ReportFailure(result, command.package, failure);
        return result;
    }
    PrintLine("解压完成: " + command.directory + " (" + std::to_string(summary.files) +
              (summary.files == 1 ? " file)" : " files)"));
    return DECRYPT_OK;
}

}  // namespace quarn::cli
