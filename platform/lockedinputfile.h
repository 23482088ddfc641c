#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fileerror.h"
#include "platform/uniquefd.h"

namespace quarn::platform {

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
    // False, with error set, when the path no longer names the file that was opened or that
    // file's size or modification time moved since: what was read may mix two versions, and
    // the format has no checksum to tell.
    bool UnchangedSinceOpen(FileError& error) const;
    // Whether `other` opened the file this one opened, as it was then: what the one reads, the
    // other reads. Only what each found at its open is compared, so either may be read meanwhile.
    bool OpenedAsThis(const LockedInputFile& other) const { return opened_ == other.opened_; }
    const std::string& path() const { return path_; }
    // True when the file system offers no locks (NFS mounted with nolock): the file is read
    // without one rather than not at all.
    bool unlocked() const { return unlocked_; }

private:
    // What identifies the opened file and its content as of the open.
    struct Snapshot {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        bool operator==(const Snapshot&) const = default;
    };
    static Snapshot SnapshotOf(const struct stat& info);
    template <class ReadSome>
    std::int64_t ReadLoop(void* buffer, std::size_t count, FileError& error, ReadSome readSome);

    UniqueFd fd_;
    std::string path_;
    bool unlocked_ = false;
    Snapshot opened_;
};

}  // namespace quarn::platform
