#include "platform/casefolding.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cctype>
#include <memory>

#include "platform/atomicoutputfile.h"
#include "platform/filefaults.h"

namespace quarn::platform {
namespace {

constexpr unsigned kCaseFoldFlag = 0x40000000;  // FS_CASEFOLD_FL, newer than some headers

enum class Answer { kFolds, kKeepsCase, kUnknown };

Answer AskTheFileSystem(int folder) {
    int flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
        (static_cast<unsigned>(flags) & kCaseFoldFlag) != 0) {
        return Answer::kFolds;
    }
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0) return Answer::kUnknown;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x4d44:      // vfat, msdos
        case 0x2011BAB0:  // exFAT
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
            return Answer::kFolds;
        case 0xEF53:      // ext2, ext3, ext4: casefold is the flag asked above
        case 0x01021994:  // tmpfs: the same
        case 0xF2F52010:  // f2fs: the same
        case 0x9123683E:  // btrfs
        case 0x58465342:  // xfs
            return Answer::kKeepsCase;
        default:
            return Answer::kUnknown;
    }
}

std::string InOtherCase(std::string name) {
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::islower(byte)) {
            c = static_cast<char>(std::toupper(byte));
        } else if (std::isupper(byte)) {
            c = static_cast<char>(std::tolower(byte));
        }
    }
    return name;
}

// A temporary beside nothing: made, looked up in other letters, and dropped. Where the file
// system has unnamed files there is no name to look up, and such file systems say whether they
// fold case through the flag.
bool ProbeFolder(int folder, const std::string& shownFolder, bool& folds, FileError& error) {
    auto handle = std::make_shared<const UniqueFd>(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!*handle) return FailWith(error, shownFolder, errno);
    AtomicOutputFile probe;
    if (!probe.OpenIn(handle, "quarn-case-probe", shownFolder + "/quarn-case-probe",
                      ExistingTarget::kKeep, error)) {
        return false;
    }
    // The other letters cannot name anything else: the name ends in random characters. Their
    // file's identity is no test, as FUSE numbers each name it is asked for on its own.
    const std::string& name = probe.temporaryName();
    struct stat info {};
    folds = !name.empty() &&
            ::fstatat(folder, InOtherCase(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    return true;
}

}  // namespace

bool FolderFoldsCase(int folder, const std::string& shownFolder, bool& folds, FileError& error) {
    if (faults::CaseFolded()) {
        folds = true;
        return true;
    }
    switch (AskTheFileSystem(folder)) {
        case Answer::kFolds:
            folds = true;
            return true;
        case Answer::kKeepsCase:
            folds = false;
            return true;
        case Answer::kUnknown:
            break;
    }
    return ProbeFolder(folder, shownFolder, folds, error);
}

}  // namespace quarn::platform
