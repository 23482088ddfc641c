#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/failure.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

namespace quarn::archive {

// One entry as the archive's central directory records it, its name as raw bytes.
struct DirectoryRecord {
    std::string name;
    bool utf8Flag = false;  // general purpose bit 11: the name is UTF-8
    std::uint64_t localHeaderOffset = 0;
    // The file type bits (S_IFMT) of the Unix mode an entry made on Unix stores; 0 otherwise.
    unsigned unixType = 0;
    std::uint16_t method = 0;  // the compression method
    bool dosFolder = false;    // the MS-DOS attribute of a folder
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    // Where the entry's data begins, past its local header; set once that header is checked.
    std::uint64_t dataOffset = 0;
};

// The compression method of LZMA, as Python's zipfile and 7-Zip write it.
inline constexpr std::uint16_t kLzmaMethod = 14;

// Reads every record of the central directory, in the order the ZIP reader meets the entries
// (by the offset of their local headers), and checks each record against its local header: the
// name (as both headers mean it, a Unicode Path field included), the compression method, and,
// where the local header states them, the CRC-32 and sizes. Headers that disagree make the
// archive mean different things to different tools (the listing shows one file, an extractor
// writes another): that is a damaged archive, Outcome::ArchiveDamaged, with failure naming the
// entry.
Outcome ReadCentralDirectory(package::RandomAccessSource& source,
                             std::vector<DirectoryRecord>& records, package::Failure& failure);

}  // namespace quarn::archive
