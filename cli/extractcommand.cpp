// quarn-cli extract: the archive's files written below DIR straight from the package; the
// archive itself is never written anywhere.

#include <unistd.h>

#include <climits>
#include <vector>

#include "archive/entrylist.h"
#include "archive/extractor.h"
#include "cli/archivecommands.h"
#include "cli/commands.h"
#include "package/archivename.h"
#include "package/outcome.h"

namespace quarn::cli {

// Gives the folder named after the package, beside it: "/data/a.qn" proposes "a.zip", which
// becomes "/data/a". An empty string means that no such folder could be worked out.
std::string DefaultExtractDirectory(const std::string& package) {
    std::string absolute = package;
    if (absolute.empty() || absolute.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
        absolute = std::string(cwd) + "/" + package;
    }
    std::string name = package::ProposeArchiveName(absolute);
    // Four characters are the length of ".zip" alone, so nothing would be left for a folder name;
    // an empty proposal ends here too.
    if (name.size() <= 4) return {};
    std::string folder = name.substr(0, name.size() - 4);
    // "...qn" proposes "...zip": its stem would be a path ("..", "."), not a folder of its own.
    if (folder.find_first_not_of('.') == std::string::npos) return {};
    // The path starts with "/" by now, so rfind finds a slash, and the + 1 keeps it in the prefix.
    return absolute.substr(0, absolute.rfind('/') + 1) + folder;
}

int RunExtract(const Arguments& arguments, SignalWatch& watch) {
    ArchiveCommand command;
    command.kind = ArchiveCommand::Kind::kExtract;
    archive::ExtractSummary summary;
    CommandTexts texts;
    texts.successText = "解压完成";
    texts.stoppedText = "; files already complete stay, nothing partial";
    texts.progressText = "正在解压，请稍候...";
    const int status = RunArchiveCommand(
        arguments, watch, command, texts, [&](package::DecryptedView& view, std::string& done) {
            std::vector<archive::EntryInfo> entries;
            Result result = archive::ListEntries(view, entries);
            if (result.ok()) {
                // Reached only once the whole listing has succeeded. This function sets nothing
                // but the kind in command, so the other settings are read here, when the work
                // runs, and not copied earlier.
                result = archive::ExtractEntries(
                    view, entries,
                    {command.directory, command.force, command.threads, command.names}, summary);
            }
            done = command.directory + " (" + std::to_string(summary.files) +
                   (summary.files == 1 ? " file)" : " files)");
            return result;
        });
    return status;
}

}  // namespace quarn::cli
