/*
 * Gives an output's temporary its hidden name and has a record list that name before a file gets
 * it, so that a later run can remove what a killed one left. CreateFile and LinkFile both go
 * through TakeFreshName and differ in how they take the name. Remove, Release and Disown end the
 * claim on it; Settle and Abandon then deal with the record.
 */
#include "platform/hiddenname.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filefaults.h"
#include "platform/outputtarget.h"
#include "platform/temporarynames.h"
#include "platform/unnamedfile.h"

namespace quarn::platform {

bool HiddenName::CreateFile(const OutputTarget& target, UniqueFd& file, FileError& error) {
    const int folder = target.folder();
    return TakeFreshName(
        target,
        [&](const std::string& name) {
            file.reset(::openat(folder, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            return file ? 0 : errno;
        },
        true, error);
}

bool HiddenName::LinkFile(const OutputTarget& target, int file, FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kLink, error, target.shownPath())) return false;
    const int folder = target.folder();
    return TakeFreshName(
        target,
        [&](const std::string& name) {
            return LinkUnnamedFile(file, folder, name.c_str()) == 0 ? 0 : errno;
        },
        false, error);
}

bool HiddenName::TakeFreshName(const OutputTarget& target,
                               const std::function<int(const std::string&)>& take,
                               bool folderRefuses, FileError& error) {
    const std::string prefix = TemporaryPrefix(target.name());
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = prefix + RandomSuffix();
        std::string listed = target.recordPath() + name;
        // Listing comes before taking: a kill between the two leaves a listed name without a file,
        // which a clean-up passes over, while the other order could leave a file that no record
        // lists.
        if (int code = 0; !listing_.Add(target.recordFolder(), listed, code)) {
            return target.FailInFolder(error, code);
        }
        if (const int code = take(name); code != 0) {
            // We did not get the name, so whatever stands there must not stay listed as ours.
            listing_.Withdraw(listed);
            if (code == EEXIST) continue;
            return folderRefuses ? target.FailInFolder(error, code)
                                 : FailWith(error, target.shownPath(), code);
        }
        name_ = name;
        listed_ = std::move(listed);
        return true;
    }
    return FailWith(error, target.shownPath(), EEXIST);
}

void HiddenName::Remove(int folder) {
    // A file already gone counts as removed. After any other failure name_ stays set, which is how
    // Abandon learns of it.
    if (!name_.empty() && ::unlinkat(folder, name_.c_str(), 0) != 0 && errno != ENOENT) {
        return;  // still there: the owner tries again, a later run at the latest
    }
    Release();
}

void HiddenName::Release() {
    name_.clear();
    listed_.clear();
}

void HiddenName::Disown() {
    // Withdraw needs listed_, so it runs before Release clears it.
    listing_.Withdraw(listed_);
    Release();
}

void HiddenName::Settle() {
    if (name_.empty()) listing_.Release();
}

void HiddenName::Abandon(int folder) {
    Remove(folder);
    if (!name_.empty()) listing_.KeepRecord();
}

}  // namespace quarn::platform
