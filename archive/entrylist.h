#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/decryptedview.h"
#include "package/outcome.h"

namespace quarn::archive {

enum class EntryType { kFile, kDirectory, kSymbolicLink, kHardLink, kOther };

// How an entry's name was understood: UTF-8 (flagged or valid as such), CP936 (not valid UTF-8
// but valid CP936, as Chinese Windows writes names), or neither, kept as its bytes.
enum class NameEncoding { kUtf8, kCp936, kBytes };

// Where an entry's data lies in the archive and what it must come to, as its headers give it.
struct DataExtent {
    std::uint64_t offset = 0;  // past the local header
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

struct EntryInfo {
    std::string name;  // UTF-8, or the raw bytes when encoding is kBytes
    NameEncoding encoding = NameEncoding::kUtf8;
    EntryType type = EntryType::kFile;
    std::uint64_t size = 0;
    bool sizeKnown = false;
    std::int64_t mtime = 0;
    bool mtimeKnown = false;
    unsigned mode = 0;  // permission bits as the archive gives them, set-id bits included
    bool encrypted = false;
    // Declared empty and packed with LZMA: libarchive cannot decode the stream of nothing that
    // Python's zipfile writes (with an end marker), and there is nothing to verify in it.
    bool emptyLzma = false;
    DataExtent data;
};

// Every entry's header, read from the central directory and the local headers only.
Result ListEntries(package::DecryptedView& view, std::vector<EntryInfo>& entries);

// The entry's name, printable as text::PrintableText makes text.
std::string PrintableName(const EntryInfo& entry);

}  // namespace quarn::archive
