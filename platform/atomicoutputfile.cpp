#include "platform/atomicoutputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log/writelog.h"
#include "platform/filefaults.h"
#include "platform/filelock.h"
#include "platform/pendingtemporaries.h"
#include "platform/temporarynames.h"

namespace quarn::platform {
namespace {

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The moment a target takes its name, where tests fail or kill. False with errno set.
bool NamingTargetAllowed() {
    if (int code = faults::StepFault(faults::FileStep::kNameTarget); code != 0) {
        errno = code;
        return false;
    }
    return true;
}

std::string FileNameOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links, so that writing through a link writes where it points, and a link
// that points nowhere yet has its target created. False (with errno) when the links loop.
bool ResolveTarget(const std::string& path, std::string& target) {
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

// Whether an unnamed file can be given a name by a process without the privilege to link by
// descriptor: only through /proc. Asked once per process.
bool ProcFdUsable(int fd) {
    static std::atomic<int> usable{-1};
    int known = usable.load();
    if (known >= 0) return known == 1;
    std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    struct stat info {};
    bool works = ::lstat(procPath.c_str(), &info) == 0;
    usable.store(works ? 1 : 0);
    return works;
}

// Gives an unnamed file a name. By its descriptor where the process may (it takes the
// privilege to read any folder), else through /proc; the way that worked is tried first next
// time. 0, or -1 with errno.
int LinkUnnamed(int file, int folder, const char* name) {
    static std::atomic<bool> direct{true};
    if (direct.load()) {
        if (::linkat(file, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT) return -1;  // ENOENT: the privilege is missing
    }
    std::string procPath = "/proc/self/fd/" + std::to_string(file);
    if (::linkat(AT_FDCWD, procPath.c_str(), folder, name, AT_SYMLINK_FOLLOW) != 0) return -1;
    direct.store(false);
    return 0;
}

}  // namespace

AtomicOutputFile::~AtomicOutputFile() {
    // Never committed: an unnamed file vanishes with its descriptor; a named one is removed, or
    // stays listed for a later run.
    RemoveHiddenName();
    if (!hiddenName_.empty()) listing_.KeepRecord();
}

bool AtomicOutputFile::Open(const std::string& path, ExistingTarget existing, FileError& error) {
    path_ = path;
    existingPolicy_ = existing;
    if (!ResolveTarget(path, targetPath_)) return FailWith(error, path, errno);
    targetName_ = FileNameOf(targetPath_);
    directoryPath_ = DirectoryOf(targetPath_);
    if (targetName_.empty()) return FailWith(error, path, EISDIR);
    if (!OpenDirectory(error)) return false;
    // Even when this output cannot go ahead, what a killed run left is removed.
    if (directorySyncable_) staleRemoved_ = RemoveLeftovers(folder(), directoryPath_);
    return CheckTarget(error) && CreateTemporary(error);
}

bool AtomicOutputFile::OpenIn(std::shared_ptr<const UniqueFd> folder, const std::string& name,
                              const std::string& shownPath, ExistingTarget existing,
                              FileError& error) {
    path_ = shownPath;
    existingPolicy_ = existing;
    inFolder_ = true;
    directory_ = std::move(folder);
    directorySyncable_ = true;
    targetPath_ = shownPath;
    targetName_ = name;
    directoryPath_ = DirectoryOf(shownPath);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return FailWith(error, path_, EINVAL);
    }
    return CheckTarget(error) && CreateTemporary(error);
}

// Everything else happens relative to the folder, so it stays the same folder throughout.
bool AtomicOutputFile::OpenDirectory(FileError& error) {
    UniqueFd directory(::open(directoryPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    directorySyncable_ = static_cast<bool>(directory);
    // A folder we may write in but not list can still take the file, though not be synced.
    if (!directory && errno == EACCES) {
        directory.reset(::open(directoryPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!directory) {
        int code = errno;
        return code == EACCES ? FailInFolder(error, code) : FailWith(error, path_, code);
    }
    directory_ = std::make_shared<const UniqueFd>(std::move(directory));
    return true;
}

bool AtomicOutputFile::CheckTarget(FileError& error) {
    struct stat target {};
    if (::fstatat(folder(), targetName_.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT || FailWith(error, path_, errno);
    }
    if (S_ISDIR(target.st_mode)) return FailWith(error, path_, EISDIR);
    if (existingPolicy_ == ExistingTarget::kKeep) return FailWith(error, path_, EEXIST);
    // A link in a folder walked without following links is a name like any other: the rename
    // at the end replaces the link itself.
    if (inFolder_ && S_ISLNK(target.st_mode)) return true;
    if (!S_ISREG(target.st_mode)) {
        return inFolder_ ? FailNotRegular(error, path_) : FailWith(error, path_, EINVAL);
    }
    struct stat folderInfo {};
    if (::fstat(folder(), &folderInfo) != 0) return FailWith(error, path_, errno);
    // The rename at the end would be refused (EPERM) after all the work: say so now.
    const uid_t self = ::geteuid();
    if ((folderInfo.st_mode & S_ISVTX) && self != 0 && target.st_uid != self &&
        folderInfo.st_uid != self) {
        FailWith(error, path_, EPERM);
        error.ownedByOtherInStickyFolder = true;
        return false;
    }
    return HoldExistingTarget(target, error);
}

// Opening for writing without truncating changes nothing, and proves we may replace the file;
// the lock keeps other writers out and fails against a file being read.
bool AtomicOutputFile::HoldExistingTarget(const struct stat& target, FileError& error) {
    existing_.reset(::openat(folder(), targetName_.c_str(),
                             O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    // Extraction makes read-only files itself; the folder decides whether they may be replaced.
    if (!existing_ && inFolder_ && (errno == EACCES || errno == EPERM)) {
        unlocked_ = true;
        return true;
    }
    if (!existing_) return FailWith(error, path_, errno);
    if (!LockWholeFile(existing_.get(), F_WRLCK)) {
        int code = errno;
        if (IsLockConflict(code)) {
            existing_.reset();
            return FailSharing(error, path_);
        }
        if (code != ENOLCK) {
            existing_.reset();
            return FailWith(error, path_, code);
        }
        unlocked_ = true;
    }
    hasExisting_ = true;
    existingMode_ = target.st_mode & 07777;
    return true;
}

bool AtomicOutputFile::CreateTemporary(FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kOpenOutput, error, path_)) return false;
    bool unavailable = faults::UnnamedFilesForbidden();
    if (!unavailable && !CreateUnnamedFile(unavailable, error)) return false;
    if (unavailable && !CreateNamedFile(error)) return false;
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) return FailWith(error, path_, errno);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    mode_ = info.st_mode & 07777;
    // Owner-only for a new archive whatever the umask: it holds keys in the clear. A file we
    // replace keeps its own mode.
    SetMode(hasExisting_ ? existingMode_ : 0600);
    return true;
}

// File systems without modes refuse, and that is fine.
void AtomicOutputFile::SetMode(unsigned mode) {
    if (mode == mode_) return;
    ::fchmod(file_.get(), static_cast<mode_t>(mode));
    mode_ = mode;
}

bool AtomicOutputFile::CreateUnnamedFile(bool& unavailable, FileError& error) {
    file_.reset(::openat(folder(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file_) {
        int code = errno;
        unavailable = code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
        return unavailable || FailInFolder(error, code);
    }
    // The file is only ever given a name through /proc (or by a privileged linkat): without
    // /proc an unnamed file could not be put in place, so take a named one from the start.
    if (::geteuid() != 0 && !ProcFdUsable(file_.get())) {
        file_.reset();
        unavailable = true;
        return true;
    }
    return true;
}

bool AtomicOutputFile::CreateNamedFile(FileError& error) {
    const std::string prefix = TemporaryPrefix(targetName_);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = prefix + RandomSuffix();
        if (int code = 0; !listing_.Add(folder(), name, code)) return FailInFolder(error, code);
        UniqueFd file(::openat(folder(), name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file) {
            const int code = errno;
            listing_.NeverTaken(name);
            if (code == EEXIST) continue;
            return FailInFolder(error, code);
        }
        TakeHiddenName(name);
        file_ = std::move(file);
        return true;
    }
    return FailInFolder(error, EEXIST);
}

void AtomicOutputFile::TakeHiddenName(const std::string& name) {
    hiddenName_ = name;
    pendingEntry_ = RegisterPendingTemporary(folder(), name.c_str());
}

// The folder, not the file, refused: name the folder.
bool AtomicOutputFile::FailInFolder(FileError& error, int code) const {
    if (code != EACCES && code != EPERM) return FailWith(error, path_, code);
    FailWith(error, directoryPath_, code);
    error.folder = true;
    return false;
}

bool AtomicOutputFile::Write(const void* data, std::size_t count, FileError& error) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (count > 0) {
        std::uint64_t chunk = count;
        if (int code = faults::TransferFault(faults::FileStep::kWrite, chunk); code != 0) {
            return FailWith(error, path_, code);
        }
        ssize_t written = ::write(file_.get(), in, static_cast<std::size_t>(chunk));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return FailWith(error, path_, errno);
        if (written == 0) return FailWith(error, path_, EIO);
        in += written;
        count -= static_cast<std::size_t>(written);
        size_ += static_cast<std::uint64_t>(written);
    }
    StreamToDisk();
    return true;
}

// Starts writing each full window to disk as soon as it is complete, and lets go of the window
// before it once that is on disk. The final fsync then has little left to wait for, and a huge
// archive occupies a few windows of the page cache instead of pushing everything else out.
// Failures here are not final: the fsync of Commit reports any that matter.
void AtomicOutputFile::StreamToDisk() {
    while (size_ - streamed_ >= kStreamWindow) {
        ::sync_file_range(file_.get(), static_cast<off_t>(streamed_), kStreamWindow,
                          SYNC_FILE_RANGE_WRITE);
        if (streamed_ >= kStreamWindow) {
            const auto previous = static_cast<off_t>(streamed_ - kStreamWindow);
            ::sync_file_range(
                file_.get(), previous, kStreamWindow,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(file_.get(), previous, kStreamWindow, POSIX_FADV_DONTNEED);
        }
        streamed_ += kStreamWindow;
    }
}

bool AtomicOutputFile::SetAttributes(unsigned mode, const std::int64_t* mtime, FileError& error) {
    SetMode(mode & 07777);
    if (mtime == nullptr) return true;
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<std::time_t>(*mtime), 0}};
    int code = faults::StepFault(faults::FileStep::kSetTime);
    if (code == 0 && ::futimens(file_.get(), times) != 0) code = errno;
    return code == 0 || FailWith(error, path_, code);
}

// The file is closed before it is put in place (file systems such as NFS report deferred write
// errors only at close), so a failure reported here always means the target is as it was. The
// one exception is a failed folder sync after a replace on a file system that cannot exchange
// two names: the old file is gone by then.
bool AtomicOutputFile::Commit(FileError& error) {
    if (!Flush(error)) return false;
    if (hiddenName_.empty() && !LinkHiddenName(error)) return false;
    if (!CloseFile(error) || !PutInPlace(error)) return false;
    if (!SyncDirectory(error)) {
        UndoPlacement();
        return false;
    }
    RemoveHiddenName();  // after an exchange, the old file
    if (hiddenName_.empty()) listing_.Release();
    existing_.reset();
    return true;
}

// The data is on disk already, so the file stays open until it has its name, as an unnamed
// file must. Closing has nothing left to report then.
bool AtomicOutputFile::CommitSynced(FileError& error) {
    if (hiddenName_.empty() && existingPolicy_ == ExistingTarget::kKeep) {
        if (!LinkAtTarget(error)) return false;
    } else {
        if (hiddenName_.empty() && !LinkHiddenName(error)) return false;
        if (!PutInPlace(error)) return false;
        RemoveHiddenName();  // after an exchange, the old file
    }
    if (hiddenName_.empty()) listing_.Release();
    placement_ = Placement::kNone;
    existing_.reset();
    file_.reset();
    return true;
}

// An unnamed file takes the target's name in one step that never replaces anything.
bool AtomicOutputFile::LinkAtTarget(FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kLink, error, path_)) return false;
    if (!faults::StepAllowed(faults::FileStep::kRename, error, path_)) return false;
    return (NamingTargetAllowed() &&
            LinkUnnamed(file_.get(), folder(), targetName_.c_str()) == 0) ||
           FailWith(error, path_, errno);
}

bool AtomicOutputFile::Flush(FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kFlush, error, path_)) return false;
    if (::fsync(file_.get()) != 0) return FailWith(error, path_, errno);
    return true;
}

// Gives the unnamed file a hidden name beside the target, from which it is put in place.
bool AtomicOutputFile::LinkHiddenName(FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kLink, error, path_)) return false;
    const std::string prefix = TemporaryPrefix(targetName_);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = prefix + RandomSuffix();
        if (int code = 0; !listing_.Add(folder(), name, code)) return FailInFolder(error, code);
        if (LinkUnnamed(file_.get(), folder(), name.c_str()) == 0) {
            TakeHiddenName(name);
            return true;
        }
        const int code = errno;
        listing_.NeverTaken(name);
        if (code != EEXIST) return FailWith(error, path_, code);
    }
    return FailWith(error, path_, EEXIST);
}

bool AtomicOutputFile::CloseFile(FileError& error) {
    int code = faults::StepFault(faults::FileStep::kClose);
    if (!file_.reset() && code == 0) code = errno;
    return code == 0 || FailWith(error, path_, code);
}

bool AtomicOutputFile::PutInPlace(FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kRename, error, path_)) return false;
    return existingPolicy_ == ExistingTarget::kReplace ? ReplaceTarget(error)
                                                       : PlaceWithoutReplacing(error);
}

// From the hidden name to the target, with renameat2's flags; false with errno set. Where the
// file system has no such flags (NFS) they fail with EINVAL.
bool AtomicOutputFile::RenameHiddenToTarget(unsigned flags) const {
    if (flags != 0 && faults::RenameFlagsForbidden()) {
        errno = EINVAL;
        return false;
    }
    if (!NamingTargetAllowed()) return false;
    return ::renameat2(folder(), hiddenName_.c_str(), folder(), targetName_.c_str(), flags) == 0;
}

// An exchange rather than a plain rename keeps the old file at hand until the new name is
// durable, so a failed folder sync can still put it back.
bool AtomicOutputFile::ReplaceTarget(FileError& error) {
    if (RenameHiddenToTarget(RENAME_EXCHANGE)) {
        placement_ = Placement::kExchanged;
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) return FailWith(error, path_, errno);
    struct stat info {};
    bool replaces = ::fstatat(folder(), targetName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!RenameHiddenToTarget(0)) return FailWith(error, path_, errno);
    ReleaseHiddenName();
    placement_ = replaces ? Placement::kReplaced : Placement::kCreated;
    return true;
}

// Never replaces a file that appeared at the target while we worked: a rename that refuses to,
// else a hard link (which cannot replace), else a rename right after the name was seen free.
bool AtomicOutputFile::PlaceWithoutReplacing(FileError& error) {
    if (RenameHiddenToTarget(RENAME_NOREPLACE)) {
        ReleaseHiddenName();
        placement_ = Placement::kCreated;
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return FailWith(error, path_, errno);
    if (!faults::HardLinksForbidden()) {
        const int dir = folder();
        if (NamingTargetAllowed() &&
            ::linkat(dir, hiddenName_.c_str(), dir, targetName_.c_str(), 0) == 0) {
            placement_ = Placement::kCreated;
            RemoveHiddenName();
            return true;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
            return FailWith(error, path_, errno);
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
bool AtomicOutputFile::PlaceWhereTheNameIsFree(FileError& error) {
    struct stat info {};
    if (::fstatat(folder(), targetName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return FailWith(error, path_, EEXIST);
    }
    if (errno != ENOENT) return FailWith(error, path_, errno);
    if (!RenameHiddenToTarget(0)) return FailWith(error, path_, errno);
    ReleaseHiddenName();
    if (!TargetIsOurs()) return FailWith(error, path_, EEXIST);
    placement_ = Placement::kCreated;
    return true;
}

bool AtomicOutputFile::SyncDirectory(FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kDirectorySync, error, path_)) return false;
    if (directorySyncable_ && ::fsync(folder()) != 0) {
        return FailWith(error, directoryPath_, errno);
    }
    return true;
}

// After a failed folder sync: the target goes back to what it was, where that can be done.
void AtomicOutputFile::UndoPlacement() {
    if (placement_ == Placement::kExchanged) {
        // The new file then stays in place and the old one under the hidden name, where it is
        // kept: no run removes it as a temporary.
        if (!RenameHiddenToTarget(RENAME_EXCHANGE)) {
            QUARN_LOG(Error, "%s could not be put back after the failed sync of its folder: %s",
                      path_.c_str(), std::strerror(errno));
            listing_.Withdraw(hiddenName_);
            ReleaseHiddenName();
        }
    } else if (placement_ == Placement::kCreated && TargetIsOurs()) {
        ::unlinkat(folder(), targetName_.c_str(), 0);
    }
    placement_ = Placement::kNone;
}

bool AtomicOutputFile::TargetIsOurs() const {
    struct stat info {};
    return ::fstatat(folder(), targetName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           info.st_dev == device_ && info.st_ino == inode_;
}

void AtomicOutputFile::RemoveHiddenName() {
    if (!hiddenName_.empty() && ::unlinkat(folder(), hiddenName_.c_str(), 0) != 0 &&
        errno != ENOENT) {
        return;  // still there: the destructor tries again, a later run at the latest
    }
    ReleaseHiddenName();
}

// The hidden name is no longer ours: renamed away or removed.
void AtomicOutputFile::ReleaseHiddenName() {
    hiddenName_.clear();
    ForgetPendingTemporary(pendingEntry_);
    pendingEntry_ = -1;
}

}  // namespace quarn::platform
