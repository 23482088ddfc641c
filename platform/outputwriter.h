#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fileerror.h"
#include "platform/uniquefd.h"

namespace quarn::platform {

// The bytes of an output on their way into its temporary: written, handed to the disk early in
// whole windows, made durable, and the file closed, with its mode and time as asked.
class OutputWriter {
public:
    OutputWriter() = default;
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Takes the temporary just created; `shownPath` names the output in messages.
    [[nodiscard]] bool Take(UniqueFd file, const std::string& shownPath, FileError& error);
    [[nodiscard]] bool Write(const void* data, std::size_t count, FileError& error);
    // Now. File systems without modes refuse, and that is fine.
    void SetMode(unsigned mode);
    // The permissions the file is to have once it has its name. Until then it keeps those it was
    // given on creation, owner-only: what a kill leaves under a hidden name no one else reads.
    void SetFinalMode(unsigned mode) { finalMode_ = mode; }
    // Gives the file, which now has its name, those permissions.
    void ApplyFinalMode();
    // Nothing to do without a time.
    [[nodiscard]] bool SetTime(const std::int64_t* mtime, FileError& error);
    [[nodiscard]] bool Flush(FileError& error);
    // Starts writing what the file holds to disk, without waiting for it.
    void StartWritingBack();
    // Reports what the close reports (deferred write errors, on NFS). A second descriptor stays
    // open, to set the file's final permissions once it has its name.
    [[nodiscard]] bool Close(FileError& error);
    // Closes without a word: the data is on disk already.
    void Drop() {
        file_.reset();
        named_.reset();
    }

    int fd() const { return file_.get(); }
    // Whether `info` describes this file.
    bool Is(const struct stat& info) const {
        return info.st_dev == device_ && info.st_ino == inode_;
    }
    dev_t device() const { return device_; }
    std::uint64_t size() const { return size_; }

private:
    static constexpr std::uint64_t kStreamWindow = 8 * 1024 * 1024;

    void StreamToDisk();

    UniqueFd file_;
    UniqueFd named_;  // after Close, for ApplyFinalMode
    std::string shownPath_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    unsigned mode_ = 0;  // the permissions as we last set or saw them
    unsigned finalMode_ = 0600;
    std::uint64_t size_ = 0;      // bytes written so far
    std::uint64_t streamed_ = 0;  // bytes handed to the disk early, in whole windows
};

}  // namespace quarn::platform
