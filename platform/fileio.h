#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::platform {

// Why a file operation failed, phrased for people: the description names the file and the cause.
struct FileError {
    int code = 0;  // errno, or 0 when sharingViolation or unexpectedEnd says it all
    bool sharingViolation = false;
    bool unexpectedEnd = false;
    std::string path;

    std::string Describe() const;
};

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    // Closes the descriptor; false (errno set) when the close reported an error.
    bool reset(int fd = -1);

private:
    int fd_ = -1;
};

// A file opened for reading while others may read it but not write it (open-file-description
// locks, which our own writers take too).
class LockedInputFile {
public:
    bool Open(const std::string& path, FileError& error);
    // Reads until count bytes came or the file ended; the number read, or -1 with error set.
    std::int64_t Read(void* buffer, std::size_t count, FileError& error);
    // The same at an offset, leaving the read position alone.
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count, FileError& error);
    bool Length(std::uint64_t& length, FileError& error) const;
    const std::string& path() const { return path_; }

private:
    template <class ReadSome>
    std::int64_t ReadLoop(void* buffer, std::size_t count, FileError& error, ReadSome readSome);

    UniqueFd fd_;
    std::string path_;
};

// Output that appears at its path only when complete. Until Commit the bytes go to an unnamed
// file beside the target, so a failure, a cancelled job or a killed process leaves the target as
// it was and no stray file behind. A file already at the path is held against other writers
// (and against being the file we read) until the new one replaces it.
class AtomicOutputFile {
public:
    AtomicOutputFile() = default;
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
    ~AtomicOutputFile();

    bool Open(const std::string& path, FileError& error);
    bool Write(const void* data, std::size_t count, FileError& error);
    // Makes the data durable, then puts the file in place of the target in one step.
    bool Commit(FileError& error);

private:
    static constexpr std::uint64_t kStreamWindow = 8 * 1024 * 1024;

    bool CreateHiddenFile(FileError& error);
    void StreamToDisk();
    bool LinkInPlace(FileError& error);

    std::string path_;        // as the caller named it, for messages
    std::string targetPath_;  // where the file goes: the path with symbolic links resolved
    std::string directory_;
    UniqueFd existing_;  // the file standing at the target, held while we write
    UniqueFd file_;
    std::string namedTemp_;  // only where the file system has no unnamed files
    unsigned existingMode_ = 0;
    std::uint64_t size_ = 0;      // bytes written so far
    std::uint64_t streamed_ = 0;  // bytes handed to the disk early, in whole windows
    bool hasExisting_ = false;
};

}  // namespace quarn::platform
