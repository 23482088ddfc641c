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
using zip::Le64;

constexpr std::uint16_t kDeferred16 = 0xFFFF;

Outcome CutIn(ArchiveStructure& archive, const std::string& where, const std::string& name) {
    const Outcome result = archive.Damaged(where + " (the package was cut short)", name);
    archive.failure().cutShort = result == Outcome::ArchiveDamaged;
    return result;
}

// Whether a ZIP64 end of central directory locator stands right before the end record.
bool HasZip64Locator(ArchiveStructure& archive, std::uint64_t recordOffset) {
    std::string locator;
    return recordOffset >= zip::kZip64LocatorSize &&
           archive.Read(recordOffset - zip::kZip64LocatorSize, zip::kZip64LocatorSize, locator) &&
           HasSignature(locator, 0, zip::kZip64LocatorSignature);
}

// Whether the central directory an end record (at recordOffset, `record` its bytes) declares
// ends exactly where the records that end it begin: the ZIP64 end record when a locator points
// at one, the end record itself otherwise. Offsets count from the archive's first byte, since
// nothing stands in front of a package's archive.
bool DirectoryEndsAtTheRecord(ArchiveStructure& archive, std::uint64_t recordOffset,
                              std::string_view record) {
    if (HasZip64Locator(archive, recordOffset)) {
        std::string bytes;
        if (!archive.Read(recordOffset - zip::kZip64LocatorSize, zip::kZip64LocatorSize, bytes))
            return false;
        const std::uint64_t endOffset = Le64(bytes, 8);
        if (!archive.Read(endOffset, zip::kZip64EndRecordSize, bytes) ||
            !HasSignature(bytes, 0, zip::kZip64EndSignature)) {
            return false;
        }
        const std::uint64_t size = Le64(bytes, 40);
        const std::uint64_t offset = Le64(bytes, 48);
        return offset <= endOffset && size == endOffset - offset;
    }
    const std::uint64_t size = Le32(record, 12);
    const std::uint64_t offset = Le32(record, 16);
    return offset <= recordOffset && size == recordOffset - offset;
}

// An archive of one volume: both disk numbers 0, and this disk's entries all of them. A ZIP64
// archive may leave every field of its classic end record at 0xFFFF, for its ZIP64 end record
// to give; the fields are then that record's to tell (read with the central directory).
bool OneVolume(std::string_view record, bool zip64) {
    auto field = [&](std::size_t at, std::uint16_t expected) {
        const std::uint16_t value = Le16(record, at);
        return value == expected || (zip64 && value == kDeferred16);
    };
    const std::uint16_t total = Le16(record, 10);
    return field(4, 0) && field(6, 0) && field(8, total);
}

// Past the central directory records (and ZIP64 end records) that stand at `offset`: where an
// end record should follow.
std::uint64_t PastTheDirectory(ArchiveStructure& archive, std::uint64_t offset) {
    std::string bytes;
    while (archive.Read(offset, zip::kDirectoryRecordSize, bytes) &&
           HasSignature(bytes, 0, zip::kDirectorySignature)) {
        offset += zip::kDirectoryRecordSize + std::uint64_t{Le16(bytes, 28)} + Le16(bytes, 30) +
                  Le16(bytes, 32);
    }
    if (archive.Read(offset, 12, bytes) && HasSignature(bytes, 0, zip::kZip64EndSignature)) {
        offset += 12 + Le64(bytes, 4);
        if (archive.Read(offset, 4, bytes) && HasSignature(bytes, 0, zip::kZip64LocatorSignature))
            offset += zip::kZip64LocatorSize;
    }
    return offset;
}

}  // namespace

// Its local headers, followed from the first, tell which entry the archive ends in; when they
// lead to the central directory (or cannot be followed: sizes kept in a data descriptor), the
// cut is in the directory itself. A whole directory followed by as many bytes as an end record
// takes, yet no end record, is no cut: the record is damaged.
Outcome FindWhereTheArchiveIsCut(ArchiveStructure& archive) {
    std::string bytes;
    std::string name;
    std::uint64_t offset = 0;
    bool followed = true;
    for (;;) {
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
            followed = false;
            break;
        }
        const std::uint64_t next = offset + zip::kLocalHeaderSize + nameLength + extraLength;
        if (sizes.compressed > archive.size() - next) {
            return CutIn(archive, "the archive ends in this entry's data", name);
        }
        offset = next + sizes.compressed;
    }
    if (followed && !archive.readFailed() &&
        archive.Read(offset, zip::kDirectoryRecordSize, bytes) &&
        HasSignature(bytes, 0, zip::kDirectorySignature)) {
        const std::uint64_t end = PastTheDirectory(archive, offset);
        // What stands there is no record cut off: not the start of a directory record or of an
        // end record (the record cut inside its comment, or short of its fields).
        std::string found;
        const bool recordThere =
            archive.Read(end, 4, found) && (HasSignature(found, 0, zip::kDirectorySignature) ||
                                            HasSignature(found, 0, zip::kEndSignature) ||
                                            HasSignature(found, 0, zip::kZip64EndSignature) ||
                                            HasSignature(found, 0, zip::kZip64LocatorSignature));
        if (!archive.readFailed() && !recordThere && end <= archive.size() &&
            archive.size() - end >= kEndRecordSize) {
            return archive.Damaged(
                "no end of central directory record follows the central directory, where " +
                std::to_string(archive.size() - end) + " bytes stand");
        }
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
    // From the end backwards, as ZIP readers look. A record whose comment ends at the archive's
    // last byte ends the archive. Bytes may follow one (a writer's padding to a block, a byte a
    // transfer added), as every careful reader allows; such a record counts only where the
    // central directory it declares ends exactly where it stands, counted from the archive's
    // first byte. A record found anywhere else is data, or another archive's: the end record of
    // a stored ZIP that was the last entry of a package cut short.
    for (std::size_t at = tail - kEndRecordSize + 1; at-- > 0;) {
        if (!HasSignature(bytes, at, zip::kEndSignature)) continue;
        const std::size_t commentLength = Le16(bytes, at + 20);
        if (at + kEndRecordSize + commentLength > tail) continue;
        const std::uint64_t recordOffset = size - tail + at;
        const std::string_view record = std::string_view(bytes).substr(at, kEndRecordSize);
        if (at + kEndRecordSize + commentLength < tail &&
            !DirectoryEndsAtTheRecord(archive, recordOffset, record)) {
            if (archive.readFailed()) break;
            continue;
        }
        end.recordOffset = recordOffset;
        end.commentLength = static_cast<std::uint16_t>(commentLength);
        if (!OneVolume(record, HasZip64Locator(archive, recordOffset))) {
            return archive.Damaged("the end of central directory record is damaged");
        }
        return Outcome::Ok;
    }
    return FindWhereTheArchiveIsCut(archive);
}

Outcome FindArchiveEnd(package::RandomAccessSource& source, ArchiveEnd& end,
                       package::Failure& failure) {
    ArchiveStructure archive(source, failure);
    return FindArchiveEnd(archive, end);
}

}  // namespace quarn::archive
