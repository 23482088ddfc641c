/*
 * Opens a regular file under a shared lock, reads from it, and tells afterwards whether it stayed
 * the same. Open comes first: it sets the descriptor, the path and the snapshot that the other
 * methods use. Both ways of reading run through one loop and differ only in the system call handed
 * to it. UnchangedSinceOpen is for after the last read, since it vouches only for the time up to
 * its own call.
 */
#include "platform/lockedinputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filefaults.h"
#include "platform/filelock.h"

namespace quarn::platform {
LockedInputFile::Snapshot LockedInputFile::SnapshotOf(const struct stat& info) {
    Snapshot snapshot;
    snapshot.device = info.st_dev;
    snapshot.inode = info.st_ino;
    snapshot.size = info.st_size;
    snapshot.modifiedSeconds = info.st_mtim.tv_sec;
    snapshot.modifiedNanoseconds = info.st_mtim.tv_nsec;
    return snapshot;
}

bool LockedInputFile::Open(const std::string& path, FileError& error) {
    path_ = path;
    if (!faults::StepAllowed(faults::FileStep::kOpenInput, error, path)) return false;
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; nothing but a
    // regular file is read, and only once that is known does the descriptor block again.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return FailWith(error, path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return FailWith(error, path, errno);
    // A directory opens for reading without complaint, so it is turned away here.
    if (S_ISDIR(info.st_mode)) return FailWith(error, path, EISDIR);
    if (!S_ISREG(info.st_mode)) return FailNotRegular(error, path);
    // F_SETFL replaces the whole set of status flags, so the current ones are fetched and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return FailWith(error, path, errno);
    if (!LockWholeFile(fd.get(), F_RDLCK)) {
        // Saved at once, before a further call can overwrite errno.
        int code = errno;
        if (IsLockConflict(code)) return FailSharing(error, path);
        if (code != ENOLCK) return FailWith(error, path, code);
        unlocked_ = true;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = std::move(fd);
    // The snapshot dates from before the lock, so a write that slipped in between the two shows up
    // later as a change.
    opened_ = SnapshotOf(info);
    return true;
}

template <class ReadSome>
std::int64_t LockedInputFile::ReadLoop(void* buffer, std::size_t count, FileError& error,
                                       ReadSome readSome) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::uint64_t want = count - done;
        // `want` goes by reference: the read below asks for whatever the seam leaves in it.
        if (int code = faults::TransferFault(faults::FileStep::kRead, want); code != 0) {
            FailWith(error, path_, code);
            return -1;
        }
        ssize_t got = readSome(out + done, static_cast<std::size_t>(want), done);
        // An interrupted call moved no bytes, so the same stretch is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            FailWith(error, path_, errno);
            return -1;
        }
        // End of file gives a short count, not an error: with 70 bytes left and a count of 100,
        // the result is 70.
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
                        // pread takes absolute positions: from offset 4096 with 1000 bytes done,
                        // the next call starts at 5096.
                        return ::pread(fd_.get(), out, left, static_cast<off_t>(offset + done));
                    });
}

bool LockedInputFile::Length(std::uint64_t& length, FileError& error) const {
    if (!faults::StepAllowed(faults::FileStep::kLength, error, path_)) return false;
    struct stat info {};
    // Asks for the size as it is now, which may differ from the one in the snapshot.
    if (::fstat(fd_.get(), &info) != 0) return FailWith(error, path_, errno);
    length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool LockedInputFile::UnchangedSinceOpen(FileError& error) const {
    struct stat now {};
    if (::fstat(fd_.get(), &now) != 0) return FailWith(error, path_, errno);
    // The descriptor still shows the old file after another is renamed over the path, so the path
    // is looked up too; a failed lookup counts as a change.
    struct stat atPath {};
    bool same = SnapshotOf(now) == opened_ && ::stat(path_.c_str(), &atPath) == 0 &&
                atPath.st_dev == now.st_dev && atPath.st_ino == now.st_ino;
    if (same) return true;
    error = FileError{};
    error.changedWhileRead = true;
    error.path = path_;
    return false;
}

}  // namespace quarn::platform
