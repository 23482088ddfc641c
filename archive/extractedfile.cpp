/*
 * Writes a file's contents out of sight and gives it its real name only when complete. Calls go
 * Create, Write as often as needed, Finish, then Commit, all on the one descriptor and relative to
 * the directory descriptor given to Create. An empty temporary name means the file has no name on
 * disk; otherwise that name is ours to remove, which the destructor does if Commit never got that
 * far.
 */
#include "archive/extractedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace quarn::archive {
namespace {

constexpr int kNameAttempts = 32;

// A hidden name that no other extraction of ours uses at the same time; creating or linking
// at it fails rather than replaces, so a name someone else took only costs another attempt.
std::string FreshTempName() {
    // The pid keeps processes apart, the atomic counter the threads of one: process 4120 gets
    // ".quarn-4120-0.part", then ".quarn-4120-1.part".
    static std::atomic<unsigned> counter{0};
    return ".quarn-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
}

}  // namespace

ExtractedFile::~ExtractedFile() {
    if (!tempName_.empty()) ::unlinkat(directoryFd_, tempName_.c_str(), 0);
}

bool ExtractedFile::Fail(platform::FileError& error, int code) const {
    error = platform::FileError{};
    error.code = code;
    error.path = shownPath_;
    return false;
}

bool ExtractedFile::Create(int directoryFd, const std::string& shownPath,
                           platform::FileError& error) {
    directoryFd_ = directoryFd;
    shownPath_ = shownPath;
    // With O_TMPFILE the file has no name, so the kernel frees it even if the process is killed.
    file_.reset(::openat(directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (file_) return true;
    int code = errno;
    // These codes mean the kernel or filesystem has no O_TMPFILE; any other, such as ENOSPC, would
    // stop a named file too.
    if (code != EOPNOTSUPP && code != EISDIR && code != EINVAL) return Fail(error, code);
    for (int attempt = 0; attempt < kNameAttempts && !file_; ++attempt) {
        tempName_ = FreshTempName();
        file_.reset(::openat(directoryFd, tempName_.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file_ && errno != EEXIST) break;
    }
    if (file_) return true;
    code = errno;
    // Nothing was created under this name, so the destructor must not unlink it.
    tempName_.clear();
    return Fail(error, code);
}

bool ExtractedFile::Write(const void* data, std::size_t count, platform::FileError& error) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (count > 0) {
        ssize_t written = ::write(file_.get(), in, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return Fail(error, errno);
        // Taken as an error, since retrying without progress could loop forever.
        if (written == 0) return Fail(error, EIO);
        in += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ExtractedFile::Finish(unsigned mode, const std::int64_t* mtime, platform::FileError& error) {
    // Until here the mode is 0600; fchmod, unlike a mode given to open, ignores the umask.
    if (::fchmod(file_.get(), static_cast<mode_t>(mode)) != 0) return Fail(error, errno);
    if (mtime != nullptr) {
        // Set after the last write, which would move the time again; the access time is left
        // alone.
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<std::time_t>(*mtime), 0}};
        ::futimens(file_.get(), times);  // a time that does not take is no reason to fail
    }
    if (::fsync(file_.get()) != 0) return Fail(error, errno);
    return true;
}

bool ExtractedFile::Commit(const std::string& name, bool replace, platform::FileError& error) {
    if (!replace) {
        if (!LinkUnder(name, error)) return false;
    } else {
        if (tempName_.empty() && !LinkAtFreshName(error)) return false;
        if (::renameat(directoryFd_, tempName_.c_str(), directoryFd_, name.c_str()) != 0) {
            return Fail(error, errno);
        }
        // The rename used up the temporary name, leaving nothing to unlink.
        tempName_.clear();
    }
    if (!tempName_.empty()) {
        ::unlinkat(directoryFd_, tempName_.c_str(), 0);
        tempName_.clear();
    }
    // A failure here is reported with the new name already in place.
    if (!file_.reset()) return Fail(error, errno);
    ::fsync(directoryFd_);  // the new name itself durable
    return true;
}

// link(2) never replaces: a name already there stays, and we learn so from EEXIST.
bool ExtractedFile::LinkUnder(const std::string& name, platform::FileError& error) {
    int linked = -1;
    if (!tempName_.empty()) {
        linked = ::linkat(directoryFd_, tempName_.c_str(), directoryFd_, name.c_str(), 0);
    } else {
        std::string procPath = "/proc/self/fd/" + std::to_string(file_.get());
        linked =
            ::linkat(AT_FDCWD, procPath.c_str(), directoryFd_, name.c_str(), AT_SYMLINK_FOLLOW);
        // ENOENT is what a missing /proc gives; AT_EMPTY_PATH links the descriptor without it.
        if (linked != 0 && errno == ENOENT) {
            linked = ::linkat(file_.get(), "", directoryFd_, name.c_str(), AT_EMPTY_PATH);
        }
    }
    return linked == 0 || Fail(error, errno);
}

// An unnamed file needs a name before rename can put it in place of another.
bool ExtractedFile::LinkAtFreshName(platform::FileError& error) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = FreshTempName();
        platform::FileError ignored;
        // Empty, so that LinkUnder links from the descriptor.
        tempName_.clear();
        if (LinkUnder(candidate, ignored)) {
            tempName_ = candidate;
            return true;
        }
        if (ignored.code != EEXIST) return Fail(error, ignored.code);
    }
    return Fail(error, EEXIST);
}

}  // namespace quarn::archive
