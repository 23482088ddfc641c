#pragma once

#include <string>

namespace quarn::platform {

// Why a file operation failed, phrased for people: the description names the file and the cause.
struct FileError {
    int code = 0;  // errno, or 0 when one of the flags says it all
    bool sharingViolation = false;
    bool unexpectedEnd = false;
    bool changedWhileRead = false;
    std::string path;
    // The path is the folder of the file, and the folder refused or is missing.
    bool folder = false;
    // The file belongs to another user in a sticky folder (mode 1777), which lets only the owner
    // replace it.
    bool ownedByOtherInStickyFolder = false;
    bool notRegularFile = false;  // a FIFO, a device or a socket where a file was expected

    std::string Describe() const;
};

// The failure of a step on path, with errno code.
bool FailWith(FileError& error, const std::string& path, int code);
// Another process holds the file against us.
bool FailSharing(FileError& error, const std::string& path);
// A FIFO, a device or a socket where a file was expected.
bool FailNotRegular(FileError& error, const std::string& path);

}  // namespace quarn::platform
