// quarn-cli check (without --quick): the job's password and padding checks, then every entry
// read whole through the decrypted view, its CRC-32 and size verified; nothing is written.

#include <vector>

#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "cli/archivecommands.h"
#include "cli/commandsupport.h"
#include "package/resultcodes.h"

namespace quarn::cli {

int RunFullCheck(const ArchiveCommand& command, const SecretString& password) {
    package::DecryptedView view(password.view(), CommandLog());
    if (int result = OpenView(view, command.package); result != DECRYPT_OK) return result;
    std::vector<archive::EntryInfo> entries;
    archive::ArchiveFailure failure;
    int result = archive::ListEntries(view, entries, failure);
    if (result == DECRYPT_OK) result = archive::VerifyEntries(view, entries, failure);
    if (result != DECRYPT_OK) {
        ReportFailure(result, command.package, failure);
        return result;
    }
    PrintLine("密码正确: " + command.package);
    return DECRYPT_OK;
}

}  // namespace quarn::cli
