#include "platform/outputwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/filefaults.h"

namespace quarn::platform {

bool OutputWriter::Take(UniqueFd file, const std::string& shownPath, FileError& error) {
    file_ = std::move(file);
    shownPath_ = shownPath;
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) return FailWith(error, shownPath_, errno);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    mode_ = info.st_mode & 07777;
    return true;
}

void OutputWriter::SetMode(unsigned mode) {
    const int fd = file_ ? file_.get() : named_.get();
    if (mode == mode_ || fd < 0) return;
    ::fchmod(fd, static_cast<mode_t>(mode));
    mode_ = mode;
}

void OutputWriter::ApplyFinalMode() {
    SetMode(finalMode_);
}

bool OutputWriter::Write(const void* data, std::size_t count, FileError& error) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (count > 0) {
        std::uint64_t chunk = count;
        if (int code = faults::TransferFault(faults::FileStep::kWrite, chunk); code != 0) {
            return FailWith(error, shownPath_, code);
        }
        ssize_t written = ::write(file_.get(), in, static_cast<std::size_t>(chunk));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return FailWith(error, shownPath_, errno);
        if (written == 0) return FailWith(error, shownPath_, EIO);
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
// Failures here are not final: the final fsync reports any that matter.
void OutputWriter::StreamToDisk() {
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

void OutputWriter::StartWritingBack() {
    if (size_ > streamed_) {
        ::sync_file_range(file_.get(), static_cast<off_t>(streamed_), 0, SYNC_FILE_RANGE_WRITE);
    }
}

bool OutputWriter::SetTime(const std::int64_t* mtime, FileError& error) {
    if (mtime == nullptr) return true;
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<std::time_t>(*mtime), 0}};
    int code = faults::StepFault(faults::FileStep::kSetTime);
    if (code == 0 && ::futimens(file_.get(), times) != 0) code = errno;
    return code == 0 || FailWith(error, shownPath_, code);
}

bool OutputWriter::Flush(FileError& error) {
    if (!faults::StepAllowed(faults::FileStep::kFlush, error, shownPath_)) return false;
    if (::fsync(file_.get()) != 0) return FailWith(error, shownPath_, errno);
    return true;
}

bool OutputWriter::Close(FileError& error) {
    named_.reset(::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0));
    // No descriptor to spare: the permissions now, under the hidden name, rather than never.
    if (!named_) ApplyFinalMode();
    int code = faults::StepFault(faults::FileStep::kClose);
    if (!file_.reset() && code == 0) code = errno;
    return code == 0 || FailWith(error, shownPath_, code);
}

}  // namespace quarn::platform
