/*
 * Reads an input under a shared lock and builds an output in a hidden file that gets the target's
 * name only once it is complete. For output, Open resolves and locks the target and creates the
 * temporary, Write appends and pushes full windows to disk, and Commit syncs, links and renames.
 * Until that rename the target keeps its old content. Failures come back as false or -1 with a
 * FileError filled in, which Describe turns into a sentence.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quarn::platform {
namespace {

// The first call only measures: "%s is a directory." with "/a" needs 18 characters. The buffer has
// one more for the terminating null, which pop_back drops again. The pattern must hold exactly one
// %s.
std::string Format(const char* pattern, const std::string& path) {
    int needed = std::snprintf(nullptr, 0, pattern, path.c_str());
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, path.c_str());
    text.pop_back();
    return text;
}

// Starts from a fresh FileError, so no flag of an earlier failure survives, and returns false so
// that callers can fail in one statement.
bool Fail(FileError& error, const std::string& path, int code) {
    error = FileError{};
    error.code = code;
    error.path = path;
    return false;
}

bool FailSharing(FileError& error, const std::string& path) {
    error = FileError{};
    error.sharingViolation = true;
    error.path = path;
    return false;
}

// fcntl may report a lock held elsewhere with either code. Callers pass only the errno of a failed
// lock, so an EACCES from open is not mistaken for a conflict.
bool IsLockConflict(int code) {
    return code == EAGAIN || code == EACCES;
}

// Takes a whole-file open-file-description lock without waiting.
bool LockWholeFile(int fd, short type) {
    // F_OFD_SETLK requires l_pid to be 0, which the empty initialiser gives. A length of 0 reaches
    // to the end of the file, however far it grows.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// "out/a" gives "out" and "a" gives ".". "/a" is a case of its own, as cutting at position 0 would
// leave an empty path.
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

// Follows symbolic links, so that writing through a link replaces what it points at.
std::string ResolveTarget(const std::string& path) {
    struct stat info {};
    // A missing file, or a last part that is not a link, keeps the path as given.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;  // a dangling link is replaced by the new file
}

std::string RandomSuffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[8]{};
    // When getrandom fails or comes back short, process id, stack address and time are mixed
    // instead. Both users of the suffix draw another one when the name is already taken.
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        std::uint64_t fallback = static_cast<std::uint64_t>(::getpid()) ^
                                 reinterpret_cast<std::uintptr_t>(&random) ^
                                 static_cast<std::uint64_t>(std::time(nullptr));
        std::memcpy(random, &fallback, sizeof random);
    }
    std::string suffix;
    // The terminating null is left out of the alphabet, so a byte is taken modulo 36: 40 gives
    // index 4, an 'e'.
    for (unsigned char byte : random)
        suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return suffix;
}

}  // namespace

std::string FileError::Describe() const {
    // Flags go before the code: FailSharing leaves the code at 0, which would otherwise end in the
    // default case.
    if (sharingViolation) return Format("A sharing violation occurred while accessing %s.", path);
    if (unexpectedEnd) return Format("An attempt was made to read past the end of %s.", path);
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return Format("%s was not found.", path);
        case EACCES:
        case EPERM:
        case EROFS:
            return Format("Access to %s was denied.", path);
        case EISDIR:
            return Format("%s is a directory.", path);
        case ENOSPC:
        case EDQUOT:
            return Format("There is not enough space on the disk to write %s.", path);
        case EFBIG:
            return Format("%s would exceed the file size limit.", path);
        case EIO:
            return Format("A hardware I/O error was reported while accessing %s.", path);
        default:
            return Format("An error occurred while accessing %s: ", path) + std::strerror(code) +
                   ".";
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // release empties other before reset closes what this one held, so the descriptor never has
    // two owners.
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Returns whether closing the old descriptor succeeded, true when there was none. Commit needs
// this, since some file systems report a write error only at close. The old number is dropped
// either way: Linux has freed it even when close fails, and a second close could hit another file.
bool UniqueFd::reset(int fd) {
    bool closed = true;
    if (fd_ >= 0) closed = ::close(fd_) == 0;
    fd_ = fd;
    return closed;
}

bool LockedInputFile::Open(const std::string& path, FileError& error) {
    path_ = path;
    // The descriptor stays in a local until the checks and the lock have passed, so a failed Open
    // closes it on return.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return Fail(error, path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Fail(error, path, errno);
    // Opening a folder read-only succeeds, so it has to be refused here.
    if (S_ISDIR(info.st_mode)) return Fail(error, path, EISDIR);
    if (!LockWholeFile(fd.get(), F_RDLCK)) {
        int code = errno;
        return IsLockConflict(code) ? FailSharing(error, path) : Fail(error, path, code);
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = std::move(fd);
    return true;
}

// Repeats short reads until count bytes are in, so a result below count means the end of the file.
// If 10 bytes are wanted and the first read gives 6, the second asks for 4 at out + 6. An error
// returns -1 even when some bytes have already arrived.
template <class ReadSome>
std::int64_t LockedInputFile::ReadLoop(void* buffer, std::size_t count, FileError& error,
                                       ReadSome readSome) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = readSome(out + done, count - done, done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            Fail(error, path_, errno);
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t LockedInputFile::Read(void* buffer, std::size_t count, FileError& error) {
    return ReadLoop(buffer, count, error,
                    [this](unsigned char* out, std::size_t left, std::size_t) {
                        return ::read(fd_.get(), out, left);
                    });
}

std::int64_t LockedInputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                                     FileError& error) {
    return ReadLoop(buffer, count, error,
                    [this, offset](unsigned char* out, std::size_t left, std::size_t done) {
                        // pread leaves the file position alone, so ReadAt does not disturb Read.
                        // For the same reason done must be added: after 6 bytes from offset 100,
                        // the next read starts at 106.
                        return ::pread(fd_.get(), out, left, static_cast<off_t>(offset + done));
                    });
}

bool LockedInputFile::Length(std::uint64_t& length, FileError& error) const {
    struct stat info {};
    // Asks the open descriptor, not the path, so a file renamed over the path meanwhile does not
    // change the answer.
    if (::fstat(fd_.get(), &info) != 0) return Fail(error, path_, errno);
    length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

AtomicOutputFile::~AtomicOutputFile() {
    // Never committed: an unnamed file vanishes with its descriptor; a named one is removed.
    if (!namedTemp_.empty()) ::unlink(namedTemp_.c_str());
}

bool AtomicOutputFile::Open(const std::string& path, FileError& error) {
    path_ = path;
    targetPath_ = ResolveTarget(path);
    // The temporary goes into the target's own folder, because rename cannot move a file across
    // file systems.
    directory_ = DirectoryOf(targetPath_);

    struct stat info {};
    if (::stat(targetPath_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return Fail(error, path, EISDIR);
        // Renaming over a device or a FIFO would put a regular file in its place.
        if (!S_ISREG(info.st_mode)) return Fail(error, path, EINVAL);
        // Opening for writing without truncating changes nothing, and proves we may replace
        // the file; the lock keeps other writers out and fails against a file being read.
        existing_.reset(::open(targetPath_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (!existing_) return Fail(error, path, errno);
        if (!LockWholeFile(existing_.get(), F_WRLCK)) {
            int code = errno;
            existing_.reset();
            return IsLockConflict(code) ? FailSharing(error, path) : Fail(error, path, code);
        }
        hasExisting_ = true;
        // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
        existingMode_ = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        // ENOENT just means a new file; any other error ends the attempt.
        return Fail(error, path, errno);
    }
    return CreateHiddenFile(error);
}

bool AtomicOutputFile::CreateHiddenFile(FileError& error) {
    // A new file asks for 0666 and lets the umask narrow it, to 0644 under 022.
    mode_t mode = hasExisting_ ? existingMode_ : 0666;
    file_.reset(::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!file_) {
        int code = errno;
        // These codes can mean that O_TMPFILE is not supported here. Others, such as EACCES or
        // ENOSPC, are reported at once.
        if (code != EOPNOTSUPP && code != EISDIR && code != EINVAL) return Fail(error, path_, code);
        // No unnamed files on this file system: a hidden named one, removed on failure.
        for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
            namedTemp_ = directory_ + "/." + FileNameOf(targetPath_) + "." + RandomSuffix();
            // O_EXCL refuses a name that exists, so no other file is ever opened as the temporary;
            // EEXIST leads to another suffix.
            file_.reset(::open(namedTemp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            if (!file_ && errno != EEXIST) break;
        }
        if (!file_) {
            code = errno;
            // The last name tried is not ours. Left set, it would make the destructor unlink a
            // file that belongs to someone else.
            namedTemp_.clear();
            return Fail(error, path_, code);
        }
    }
    // The umask may have narrowed the mode of a file we replace; keep the old one.
    if (hasExisting_) ::fchmod(file_.get(), existingMode_);
    return true;
}

bool AtomicOutputFile::Write(const void* data, std::size_t count, FileError& error) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (count > 0) {
        // write may take less than asked: if 4 of 10 bytes go out, the next round sends 6 from in
        // + 4.
        ssize_t written = ::write(file_.get(), in, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return Fail(error, path_, errno);
        // A write of 0 bytes sets no errno, and trying again could loop forever.
        if (written == 0) return Fail(error, path_, EIO);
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
    // streamed_ moves by whole windows, and a partial one is left to fsync. From streamed_ 0 with
    // two and a half windows written, the first pass starts window 0; the second starts window 1,
    // waits for window 0 and drops it from the cache.
    while (size_ - streamed_ >= kStreamWindow) {
        ::sync_file_range(file_.get(), static_cast<off_t>(streamed_), kStreamWindow,
                          SYNC_FILE_RANGE_WRITE);
        // The first window has none before it, and the unsigned subtraction would wrap.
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

bool AtomicOutputFile::Commit(FileError& error) {
    // The data must be on disk before the name changes, or a power cut could leave the target's
    // name on an incomplete file.
    if (::fsync(file_.get()) != 0) return Fail(error, path_, errno);
    // This needs file_ still open: an unnamed file is gone once its last descriptor closes.
    if (!LinkInPlace(error)) return false;
    if (!file_.reset()) return Fail(error, path_, errno);
    // Make the new name itself durable.
    UniqueFd directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) ::fsync(directory.get());
    // existing_ still refers to the replaced file, and its lock is held until this close.
    existing_.reset();
    return true;
}

bool AtomicOutputFile::LinkInPlace(FileError& error) {
    if (namedTemp_.empty()) {
        // Give the unnamed file a hidden name first: link cannot replace an existing file,
        // rename can, in one step.
        std::string procPath = "/proc/self/fd/" + std::to_string(file_.get());
        for (int attempt = 0; attempt < 16 && namedTemp_.empty(); ++attempt) {
            std::string candidate =
                directory_ + "/." + FileNameOf(targetPath_) + "." + RandomSuffix();
            // The /proc entry is a symbolic link, so without AT_SYMLINK_FOLLOW linkat would try to
            // link the entry itself and not the file.
            int linked = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, candidate.c_str(),
                                  AT_SYMLINK_FOLLOW);
            // ENOENT can mean that /proc is not mounted. Linking by descriptor does without it,
            // but may need a privilege, so it comes second.
            if (linked != 0 && errno == ENOENT) {
                linked = ::linkat(file_.get(), "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
            }
            if (linked == 0) {
                // From here on the destructor removes the hidden name should the rename fail.
                namedTemp_ = candidate;
            } else if (errno != EEXIST) {
                return Fail(error, path_, errno);
            }
        }
        if (namedTemp_.empty()) return Fail(error, path_, EEXIST);
    }
    if (::rename(namedTemp_.c_str(), targetPath_.c_str()) != 0) return Fail(error, path_, errno);
    // The hidden name no longer exists; clearing it keeps the destructor from unlinking it.
    namedTemp_.clear();
    return true;
}

}  // namespace quarn::platform
