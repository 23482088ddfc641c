#pragma once

#include <cstdint>
#include <string>

#include "archive/centraldirectory.h"
#include "archive/zipfields.h"
#include "package/outcome.h"

namespace quarn::archive {

class ArchiveStructure;

// What the central directory says of an entry that its local header must say too.
struct DeclaredEntry {
    std::string meantName;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    zip::HeaderSizes sizes;
};

// Holds each entry's local header against what the central directory declares: the name (as
// both headers mean it), the compression method, whether it is encrypted and, where the local
// header states
// them, the CRC-32 and sizes. Headers that disagree make the archive mean different things to
// different tools: that is damage, named in the entry.
class LocalHeaders {
public:
    explicit LocalHeaders(ArchiveStructure& archive) : archive_(archive) {}

    // Also notes in record where the entry's data begins.
    Outcome Check(DirectoryRecord& record, const DeclaredEntry& declared);

private:
    ArchiveStructure& archive_;
    std::string bytes_;
};

}  // namespace quarn::archive
