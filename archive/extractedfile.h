#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fileio.h"

namespace quarn::archive {

// One extracted file, written where no one sees it and put under its name only when complete:
// an unnamed file in its folder (or a hidden named one where the file system has no unnamed
// files), created 0600. Dropped without Commit, it leaves nothing behind.
class ExtractedFile {
public:
    ExtractedFile() = default;
    ExtractedFile(const ExtractedFile&) = delete;
    ExtractedFile& operator=(const ExtractedFile&) = delete;
    ~ExtractedFile();

    // directoryFd must stay open until Commit; shownPath names the file in messages.
    bool Create(int directoryFd, const std::string& shownPath, platform::FileError& error);
    bool Write(const void* data, std::size_t count, platform::FileError& error);
    // Mode (already narrowed by the caller) and modification time, then the data made durable.
    bool Finish(unsigned mode, const std::int64_t* mtime, platform::FileError& error);
    // Puts the file under name in its folder. Without replace, a file already there stays and
    // the error says it exists (EEXIST); with it, the new file takes its place in one step.
    bool Commit(const std::string& name, bool replace, platform::FileError& error);

private:
    bool LinkUnder(const std::string& name, platform::FileError& error);
    bool LinkAtFreshName(platform::FileError& error);
    bool Fail(platform::FileError& error, int code) const;

    int directoryFd_ = -1;
    std::string shownPath_;
    platform::UniqueFd file_;
    std::string tempName_;  // a hidden name in the folder while the file has one
};

}  // namespace quarn::archive
