#pragma once

#include <string>

#include "package/decryptedview.h"
#include "package/failure.h"

namespace quarn::archive {

// An entry that the central directory stores as a FIFO, a device or a socket.
struct SpecialEntry {
    bool found = false;
    std::string name;   // the name's bytes as stored
    unsigned type = 0;  // S_IFIFO, S_IFCHR, S_IFBLK or S_IFSOCK
};

// Reads the file types that the central directory stores for entries made on Unix. libarchive
// reports a FIFO as a regular file (Info-ZIP's `zip -FI` stores what it read from a pipe under
// the pipe's mode), so only the stored mode tells one. A directory that cannot be made out here
// finds nothing: libarchive judges the structure. A result code: only reading the package can
// fail, with failure filled.
[[nodiscard]] int FindSpecialEntry(package::DecryptedView& view, SpecialEntry& special,
                                   package::Failure& failure);

}  // namespace quarn::archive
