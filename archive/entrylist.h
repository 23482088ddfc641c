#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/centraldirectory.h"
#include "archive/entryname.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

namespace quarn::archive {

enum class EntryType : std::uint8_t { kFile, kDirectory, kSymbolicLink, kHardLink, kOther };

// How an entry's name was understood: UTF-8 (flagged or valid as such), CP936 (not valid UTF-8
// but valid CP936, as Chinese Windows writes names), or neither, kept as its bytes.
enum class NameEncoding : std::uint8_t { kUtf8, kCp936, kBytes };

// Where an entry's data lies in the archive and what it must come to, as its headers give it.
struct DataExtent {
    std::uint64_t offset = 0;  // past the local header
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

// One per entry, held for all entries at once: the small fields are packed after the large.
struct EntryInfo {
    EntryName name;  // UTF-8, or the raw bytes when encoding is kBytes
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    DataExtent data;
    std::uint16_t mode = 0;  // permission bits as the archive gives them, set-id bits included
    NameEncoding encoding = NameEncoding::kUtf8;
    EntryType type = EntryType::kFile;
    bool sizeKnown = false;
    bool mtimeKnown = false;
    bool encrypted = false;
    // Declared empty and packed with LZMA: libarchive cannot decode the stream of nothing that
    // Python's zipfile writes (with an end marker), and there is nothing to verify in it.
    bool emptyLzma = false;
};

// The archive's layout: every entry as its central directory record and local header describe
// it, in the order of the local headers, each checked against the other (see
// ReadCentralDirectory). The one reading of the archive's structure that listing, the verdict,
// the extraction plan and the readers of entries' data all take. With lanes, the local headers
// of a large directory are checked on several threads: the same layout, and the same first
// fault.
Result ListEntries(package::RandomAccessSource& source, std::vector<EntryInfo>& entries,
                   const ReadingLanes& lanes = {});

// The entry's name, printable as text::PrintableText makes text.
std::string PrintableName(const EntryInfo& entry);

}  // namespace quarn::archive
