#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/decryptedview.h"
#include "package/failure.h"

namespace quarn::archive {

// One entry as the archive's central directory records it, its name as raw bytes.
struct DirectoryRecord {
    std::string name;
    bool utf8Flag = false;  // general purpose bit 11: the name is UTF-8
    std::uint64_t localHeaderOffset = 0;
    // The file type bits (S_IFMT) of the Unix mode an entry made on Unix stores; 0 otherwise.
    unsigned unixType = 0;
};

// Reads every record of the central directory, in the order the ZIP reader meets the entries
// (by the offset of their local headers), and checks each record's name against the name in
// its local header. Two names for one entry make the archive mean different things to different
// tools (the listing shows one file, an extractor writes another): that is a damaged archive,
// ZIP_ERR_DAMAGED, with failure naming the entry.
[[nodiscard]] int ReadCentralDirectory(package::DecryptedView& view,
                                       std::vector<DirectoryRecord>& records,
                                       package::Failure& failure);

}  // namespace quarn::archive
