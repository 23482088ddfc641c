// quarn-cli check: the job's password and padding checks, then (without --quick) every entry
// read whole through the decrypted view, its CRC-32 and size verified; nothing is written.

#include "archive/zipverifier.h"
#include "cli/archivecommands.h"
#include "cli/commands.h"
#include "package/outcome.h"

namespace quarn::cli {

int RunCheck(const Arguments& arguments, SignalWatch& watch) {
    if (arguments.Has("quick")) return RunQuickCheck(arguments, watch);
    ArchiveCommand command;
    command.kind = ArchiveCommand::Kind::kCheck;
    CommandTexts texts;
    texts.successText = "密码正确";
    texts.progressText = "正在校验，请稍候...";
    return RunArchiveCommand(arguments, watch, command, texts,
                             [&](package::DecryptedView& view, std::string& done) {
                                 done = command.package;
                                 return archive::VerifyEveryEntry(view, command.threads);
                             });
}

}  // namespace quarn::cli
