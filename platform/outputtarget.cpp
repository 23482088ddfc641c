#include "platform/outputtarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/filefaults.h"
#include "platform/filelock.h"

namespace quarn::platform {
namespace {

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links. False (with errno) when the links loop.
bool ResolveLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char link[PATH_MAX];
        ssize_t length = ::readlink(target.c_str(), link, sizeof link);
        if (length < 0) return true;  // gone meanwhile: the path itself is the target
        if (static_cast<std::size_t>(length) == sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(link, static_cast<std::size_t>(length));
        target = next.front() == '/' ? next : DirectoryOf(target) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

bool OutputTarget::Resolve(const std::string& path, ExistingTarget existing, FileError& error) {
    shownPath_ = path;
    policy_ = existing;
    std::string target;
    if (!ResolveLinks(path, target)) return FailWith(error, path, errno);
    name_ = FileNameOf(target);
    folderPath_ = DirectoryOf(target);
    if (name_.empty()) return FailWith(error, path, EISDIR);
    return OpenFolder(error);
}

bool OutputTarget::ResolveIn(std::shared_ptr<const UniqueFd> folder, const std::string& name,
                             const std::string& shownPath, ExistingTarget existing,
                             RecordPlace record, FileError& error) {
    shownPath_ = shownPath;
    policy_ = existing;
    inFolder_ = true;
    folder_ = std::move(folder);
    record_ = std::move(record);
    folderReadable_ = true;
    name_ = name;
    folderPath_ = DirectoryOf(shownPath);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return FailWith(error, shownPath_, EINVAL);
    }
    return true;
}

// Everything else happens relative to the folder, so it stays the same folder throughout.
bool OutputTarget::OpenFolder(FileError& error) {
    UniqueFd directory(::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folderReadable_ = static_cast<bool>(directory);
    // A folder we may write in but not list can still take the file, though not be synced.
    if (!directory && errno == EACCES) {
        directory.reset(::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    // A missing folder is what was not found, not the file that is yet to be made in it.
    if (!directory) {
        int code = errno;
        return code == EACCES || code == ENOENT ? FailInFolder(error, code)
                                                : FailWith(error, shownPath_, code);
    }
    folder_ = std::make_shared<const UniqueFd>(std::move(directory));
    return true;
}

bool OutputTarget::Check(FileError& error) {
    struct stat target {};
    if (::fstatat(folder(), name_.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT || FailWith(error, shownPath_, errno);
    }
    if (S_ISDIR(target.st_mode)) return FailWith(error, shownPath_, EISDIR);
    if (policy_ == ExistingTarget::kKeep) return FailWith(error, shownPath_, EEXIST);
    // A link in a folder walked without following links is a name like any other: the rename
    // at the end replaces the link itself.
    if (inFolder_ && S_ISLNK(target.st_mode)) return true;
    if (!S_ISREG(target.st_mode)) {
        return inFolder_ ? FailNotRegular(error, shownPath_) : FailWith(error, shownPath_, EINVAL);
    }
    struct stat folderInfo {};
    if (::fstat(folder(), &folderInfo) != 0) return FailWith(error, shownPath_, errno);
    // The rename at the end would be refused (EPERM) after all the work: say so now.
    const uid_t self = ::geteuid();
    if ((folderInfo.st_mode & S_ISVTX) && self != 0 && target.st_uid != self &&
        folderInfo.st_uid != self) {
        FailWith(error, shownPath_, EPERM);
        error.ownedByOtherInStickyFolder = true;
        return false;
    }
    return HoldExisting(target, error);
}

// Opening for writing without truncating changes nothing, and proves we may replace the file;
// the lock keeps other writers out and fails against a file being read.
bool OutputTarget::HoldExisting(const struct stat& target, FileError& error) {
    existing_.reset(::openat(folder(), name_.c_str(),
                             O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    // Extraction makes read-only files itself; the folder decides whether they may be replaced.
    if (!existing_ && inFolder_ && (errno == EACCES || errno == EPERM)) {
        unlocked_ = true;
        return true;
    }
    if (!existing_) return FailWith(error, shownPath_, errno);
    if (!LockWholeFile(existing_.get(), F_WRLCK)) {
        int code = errno;
        if (IsLockConflict(code)) {
            existing_.reset();
            return FailSharing(error, shownPath_);
        }
        if (code != ENOLCK) {
            existing_.reset();
            return FailWith(error, shownPath_, code);
        }
        unlocked_ = true;
    }
    hasExisting_ = true;
    existingMode_ = target.st_mode & 07777;
    return true;
}

void OutputTarget::NarrowReplaced() const {
    if (existing_) ::fchmod(existing_.get(), static_cast<mode_t>(existingMode_ & 0700));
}

void OutputTarget::RestoreReplaced() const {
    if (existing_) ::fchmod(existing_.get(), static_cast<mode_t>(existingMode_));
}

bool OutputTarget::FailInFolder(FileError& error, int code) const {
    if (code != EACCES && code != EPERM && code != ENOENT) return FailWith(error, shownPath_, code);
    FailWith(error, folderPath_, code);
    error.folder = true;
    return false;
}

bool OutputTarget::SyncFolder(FileError& error) const {
    if (!faults::StepAllowed(faults::FileStep::kDirectorySync, error, shownPath_)) return false;
    if (folderReadable_ && ::fsync(folder()) != 0) return FailWith(error, folderPath_, errno);
    return true;
}

}  // namespace quarn::platform
