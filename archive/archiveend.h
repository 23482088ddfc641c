#pragma once

#include <cstddef>
#include <cstdint>

#include "package/failure.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

namespace quarn::archive {

class ArchiveStructure;

// Where the archive's end of central directory record lies. A package's archive starts at the
// package's first byte, so nothing stands in front of it, and the central directory the end
// record declares lies exactly where the record says, counted from there. Bytes may follow the
// record and its comment (padding, as careful readers allow), but an end record whose directory
// is not where it says belongs to something inside the archive (a stored ZIP as the last entry),
// and the archive itself was cut short.
struct ArchiveEnd {
    std::uint64_t recordOffset = 0;
    std::uint16_t commentLength = 0;
};

// The size of the end record without its comment.
inline constexpr std::size_t kEndRecordSize = 22;

// Finds the end record: the last one that ends at the archive's last byte, or failing that, the
// last one followed by other bytes whose central directory ends where it stands.
// Outcome::ArchiveDamaged when there is none; failure then names the entry the archive ends in,
// when its local headers tell.
Outcome FindArchiveEnd(package::RandomAccessSource& source, ArchiveEnd& end,
                       package::Failure& failure);
// The same, for a reader of the archive's structures that goes on from there.
Outcome FindArchiveEnd(ArchiveStructure& archive, ArchiveEnd& end);
// The archive has no end record at its end: Outcome::ArchiveDamaged, the failure marked cut short
// and naming the entry the archive ends in, when its local headers tell.
Outcome FindWhereTheArchiveIsCut(ArchiveStructure& archive);

}  // namespace quarn::archive
