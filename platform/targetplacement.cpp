#include "platform/targetplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/writelog.h"
#include "platform/filefaults.h"
#include "platform/hiddenname.h"
#include "platform/outputtarget.h"
#include "platform/outputwriter.h"
#include "platform/unnamedfile.h"

namespace quarn::platform {
namespace {

// The moment a target takes its name, where tests fail or kill. False with errno set.
bool NamingTargetAllowed() {
    if (int code = faults::StepFault(faults::FileStep::kNameTarget); code != 0) {
        errno = code;
        return false;
    }
    return true;
}

}  // namespace

bool TargetPlacement::PutInPlace(FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kRename, error, target_.shownPath())) return false;
    return target_.policy() == ExistingTarget::kReplace ? Replace(error)
                                                        : PlaceWithoutReplacing(error);
}

bool TargetPlacement::LinkAtTarget(FileError& error) {
    const std::string& path = target_.shownPath();
    if (!faults::StepAllowed(faults::FileStep::kLink, error, path)) return false;
    if (!faults::StepAllowed(faults::FileStep::kRename, error, path)) return false;
    return (NamingTargetAllowed() &&
            LinkUnnamedFile(written_.fd(), target_.folder(), target_.name().c_str()) == 0) ||
           FailWith(error, path, errno);
}

// With renameat2's flags; false with errno set. Where the file system has no such flags (NFS)
// they fail with EINVAL.
bool TargetPlacement::RenameHiddenToTarget(unsigned flags) const {
    if (flags != 0 && faults::RenameFlagsForbidden()) {
        errno = EINVAL;
        return false;
    }
    if (!NamingTargetAllowed()) return false;
    return ::renameat2(target_.folder(), hidden_.name().c_str(), target_.folder(),
                       target_.name().c_str(), flags) == 0;
}

// An exchange rather than a plain rename keeps the old file at hand until the new name is
// durable, so a failed folder sync can still put it back.
bool TargetPlacement::Replace(FileError& error) {
    const std::string& path = target_.shownPath();
    if (RenameHiddenToTarget(RENAME_EXCHANGE)) {
        done_ = Done::kExchanged;
        target_.NarrowReplaced();
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) return FailWith(error, path, errno);
    struct stat info {};
    bool replaces =
        ::fstatat(target_.folder(), target_.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!RenameHiddenToTarget(0)) return FailWith(error, path, errno);
    hidden_.Release();
    done_ = replaces ? Done::kReplaced : Done::kCreated;
    return true;
}

// Never replaces a file that appeared at the target while we worked: a rename that refuses to,
// else a hard link (which cannot replace), else a rename right after the name was seen free.
bool TargetPlacement::PlaceWithoutReplacing(FileError& error) {
    if (RenameHiddenToTarget(RENAME_NOREPLACE)) {
        hidden_.Release();
        done_ = Done::kCreated;
        return true;
    }
    const std::string& path = target_.shownPath();
    if (errno != EINVAL && errno != ENOSYS) return FailWith(error, path, errno);
    if (!faults::HardLinksForbidden()) {
        const int dir = target_.folder();
        if (NamingTargetAllowed() &&
            ::linkat(dir, hidden_.name().c_str(), dir, target_.name().c_str(), 0) == 0) {
            done_ = Done::kCreated;
            hidden_.Remove(dir);
            return true;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
            return FailWith(error, path, errno);
        }
    }
    return PlaceWhereTheNameIsFree(error);
}

// Where the file system can neither refuse to replace nor link (FUSE, CIFS, some NFS), the
// complete file is renamed to the target just after the name was found free, so that nothing but
// a whole file ever stands there, even after a kill. An empty file reserving the name would not
// survive a kill as an honest result. The price: another program that creates the same name in
// the instant between the look and the rename loses its file. A file that takes the name after
// ours is seen, and fails the output, and is left as it is.
bool TargetPlacement::PlaceWhereTheNameIsFree(FileError& error) {
    const std::string& path = target_.shownPath();
    struct stat info {};
    if (::fstatat(target_.folder(), target_.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return FailWith(error, path, EEXIST);
    }
    if (errno != ENOENT) return FailWith(error, path, errno);
    if (!RenameHiddenToTarget(0)) return FailWith(error, path, errno);
    hidden_.Release();
    if (!TargetIsOurs()) return FailWith(error, path, EEXIST);
    done_ = Done::kCreated;
    return true;
}

void TargetPlacement::Undo() {
    if (done_ == Done::kExchanged) {
        // The new file then stays in place and the old one under the hidden name, where it is
        // kept: no run removes it as a temporary.
        if (!RenameHiddenToTarget(RENAME_EXCHANGE)) {
            QUARN_LOG(Error, "%s could not be put back after the failed sync of its folder: %s",
                      target_.shownPath().c_str(), std::strerror(errno));
            hidden_.Disown();
        }
        target_.RestoreReplaced();
    } else if (done_ == Done::kCreated && TargetIsOurs()) {
        ::unlinkat(target_.folder(), target_.name().c_str(), 0);
    }
    done_ = Done::kNothing;
}

bool TargetPlacement::TargetIsOurs() const {
    struct stat info {};
    return ::fstatat(target_.folder(), target_.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           written_.Is(info);
}

}  // namespace quarn::platform
