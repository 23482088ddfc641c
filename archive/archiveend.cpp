#include "archive/archiveend.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "archive/archivestructure.h"
#include "archive/zipfields.h"

namespace quarn::archive {
namespace {

using zip::HasSignature;
using zip::HeaderSizes;
using zip::Le16;
using zip::Le32;

Outcome CutIn(ArchiveStructure& archive, const std::string& where, const std::string& name) {
    const Outcome result = archive.Damaged(where + " (the package was cut short)", name);
    archive.failure().cutShort = result == Outcome::ArchiveDamaged;
    return result;
}

// Its local headers, followed from the first, tell which entry the archive ends in; when they
// lead to the central directory (or cannot be followed: sizes kept in a data descriptor), the
// cut is in the directory itself.
}  // namespace

Outcome FindWhereTheArchiveIsCut(ArchiveStructure& archive) {
    std::string bytes;
    std::string name;
    for (std::uint64_t offset = 0;;) {
        if (!archive.Read(offset, zip::kLocalHeaderSize, bytes) ||
            !HasSignature(bytes, 0, zip::kLocalSignature)) {
            break;
        }
        const std::uint16_t flags = Le16(bytes, 6);
        HeaderSizes sizes{Le32(bytes, 18), Le32(bytes, 22), 0};
        const std::size_t nameLength = Le16(bytes, 26);
        const std::size_t extraLength = Le16(bytes, 28);
        const std::uint64_t after = offset + zip::kLocalHeaderSize;
        std::string tail;
        if (!archive.Read(after, nameLength + extraLength, tail)) {
            const std::size_t left = static_cast<std::size_t>(
                std::min<std::uint64_t>(nameLength, archive.size() - after));
            if (archive.readFailed() || !archive.Read(after, left, name)) break;
            return CutIn(archive, "the archive ends in this entry's local header", name);
        }
        name = tail.substr(0, nameLength);
        if ((flags & zip::kDataDescriptorFlag) != 0 ||
            !zip::ResolveZip64(std::string_view(tail).substr(nameLength), sizes, false)) {
            break;
        }
        const std::uint64_t next = offset + zip::kLocalHeaderSize + nameLength + extraLength;
        if (sizes.compressed > archive.size() - next) {
            return CutIn(archive, "the archive ends in this entry's data", name);
        }
        offset = next + sizes.compressed;
    }
    return CutIn(archive, "the archive ends before its central directory", {});
}

Outcome FindArchiveEnd(ArchiveStructure& archive, ArchiveEnd& end) {
    std::string bytes;
    const std::uint64_t size = archive.size();
    const std::size_t tail = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, kEndRecordSize + zip::kMaxCommentSize));
    if (tail < kEndRecordSize || !archive.Read(size - tail, tail, bytes)) {
        return FindWhereTheArchiveIsCut(archive);
    }
    // From the end backwards, as ZIP readers look; a signature whose comment would not end where
    // the archive does is data, or another archive's.
    for (std::size_t at = tail - kEndRecordSize + 1; at-- > 0;) {
        if (HasSignature(bytes, at, zip::kEndSignature) &&
            at + kEndRecordSize + Le16(bytes, at + 20) == tail) {
            end.recordOffset = size - tail + at;
            end.commentLength = Le16(bytes, at + 20);
            // An archive of one volume: both disk numbers 0, and this disk's entries all of them.
            if (Le16(bytes, at + 4) != 0 || Le16(bytes, at + 6) != 0 ||
                Le16(bytes, at + 8) != Le16(bytes, at + 10)) {
                return archive.Damaged("the end of central directory record is damaged");
            }
            return Outcome::Ok;
        }
    }
    return FindWhereTheArchiveIsCut(archive);
}

Outcome FindArchiveEnd(package::RandomAccessSource& source, ArchiveEnd& end,
                       package::Failure& failure) {
    ArchiveStructure archive(source, failure);
    return FindArchiveEnd(archive, end);
}

}  // namespace quarn::archive
