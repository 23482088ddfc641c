#include "archive/centraldirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "archive/entrylist.h"
#include "archive/windowreader.h"
#include "archive/zipfields.h"
#include "package/outcome.h"

namespace quarn::archive {
namespace {

using zip::HasSignature;
using zip::HeaderSizes;
using zip::Le16;
using zip::Le32;
using zip::Le64;
using zip::MeantName;
using zip::ResolveZip64;

// What the central directory says of an entry that its local header must say too.
struct DeclaredEntry {
    std::string meantName;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    HeaderSizes sizes;
};

// Where the central directory lies and where it must stop: at the ZIP64 end record, or at the
// end record when there is none.
struct DirectoryExtent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t endOffset = 0;
};

class DirectoryReader {
public:
    DirectoryReader(package::RandomAccessSource& source, package::Failure& failure)
        : source_(source), reader_(source), failure_(failure) {}

    Outcome FindEnd(ArchiveEnd& end);
    Outcome Read(std::vector<DirectoryRecord>& records);

private:
    Outcome ReadExtent(DirectoryExtent& extent);
    Outcome ReadZip64End(std::uint64_t locatorOffset, DirectoryExtent& extent);
    Outcome ReadRecord(std::uint64_t& offset, DirectoryRecord& record, DeclaredEntry& declared);
    Outcome CheckLocalHeader(const DirectoryRecord& record, const DeclaredEntry& declared);
    Outcome CutShort();
    Outcome CutIn(const std::string& where, const std::string& name);
    Outcome Damaged(std::string reason, const std::string& name = {});

    package::RandomAccessSource& source_;
    WindowReader reader_;
    package::Failure& failure_;
    std::string bytes_;
};

Outcome DirectoryReader::Damaged(std::string reason, const std::string& name) {
    if (reader_.readFailed()) {
        failure_ = source_.failure();
        return source_.readResult();
    }
    failure_.entry = name.empty() ? std::string() : PrintableText(name);
    failure_.reason = std::move(reason);
    return Outcome::ArchiveDamaged;
}

// The archive has no end record at its end. Its local headers, followed from the first, tell
// which entry the archive ends in; when they lead to the central directory (or cannot be
// followed: sizes kept in a data descriptor), the cut is in the directory itself.
Outcome DirectoryReader::CutShort() {
    std::string name;
    for (std::uint64_t offset = 0;;) {
        if (!reader_.Read(offset, zip::kLocalHeaderSize, bytes_) ||
            !HasSignature(bytes_, 0, zip::kLocalSignature)) {
            break;
        }
        const std::uint16_t flags = Le16(bytes_, 6);
        HeaderSizes sizes{Le32(bytes_, 18), Le32(bytes_, 22), 0};
        const std::size_t nameLength = Le16(bytes_, 26);
        const std::size_t extraLength = Le16(bytes_, 28);
        const std::uint64_t after = offset + zip::kLocalHeaderSize;
        std::string tail;
        if (!reader_.Read(after, nameLength + extraLength, tail)) {
            const std::size_t left = static_cast<std::size_t>(
                std::min<std::uint64_t>(nameLength, source_.size() - after));
            if (reader_.readFailed() || !reader_.Read(after, left, name)) break;
            return CutIn("the archive ends in this entry's local header", name);
        }
        name = tail.substr(0, nameLength);
        if ((flags & zip::kDataDescriptorFlag) != 0 ||
            !ResolveZip64(std::string_view(tail).substr(nameLength), sizes, false)) {
            break;
        }
        const std::uint64_t next = offset + zip::kLocalHeaderSize + nameLength + extraLength;
        if (sizes.compressed > source_.size() - next) {
            return CutIn("the archive ends in this entry's data", name);
        }
        offset = next + sizes.compressed;
    }
    return CutIn("the archive ends before its central directory", {});
}

Outcome DirectoryReader::CutIn(const std::string& where, const std::string& name) {
    const Outcome result = Damaged(where + " (the package was cut short)", name);
    failure_.cutShort = result == Outcome::ArchiveDamaged;
    return result;
}

Outcome DirectoryReader::FindEnd(ArchiveEnd& end) {
    const std::uint64_t size = source_.size();
    const std::size_t tail = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, kEndRecordSize + zip::kMaxCommentSize));
    if (tail < kEndRecordSize || !reader_.Read(size - tail, tail, bytes_)) return CutShort();
    // From the end backwards, as ZIP readers look; a signature whose comment would not end where
    // the archive does is data, or another archive's.
    for (std::size_t at = tail - kEndRecordSize + 1; at-- > 0;) {
        if (HasSignature(bytes_, at, zip::kEndSignature) &&
            at + kEndRecordSize + Le16(bytes_, at + 20) == tail) {
            end.recordOffset = size - tail + at;
            end.commentLength = Le16(bytes_, at + 20);
            // An archive of one volume: both disk numbers 0, and this disk's entries all of them.
            if (Le16(bytes_, at + 4) != 0 || Le16(bytes_, at + 6) != 0 ||
                Le16(bytes_, at + 8) != Le16(bytes_, at + 10)) {
                return Damaged("the end of central directory record is damaged");
            }
            return Outcome::Ok;
        }
    }
    return CutShort();
}

Outcome DirectoryReader::ReadExtent(DirectoryExtent& extent) {
    ArchiveEnd end;
    if (Outcome result = FindEnd(end); result != Outcome::Ok) return result;
    if (!reader_.Read(end.recordOffset, kEndRecordSize, bytes_)) return CutShort();
    extent.size = Le32(bytes_, 12);
    extent.offset = Le32(bytes_, 16);
    extent.endOffset = end.recordOffset;
    // A count of 0xFFFF alone is no sign of ZIP64: writers give exactly 65,535 entries so.
    const bool zip64 = extent.size == zip::kInExtra || extent.offset == zip::kInExtra;
    std::string locator;
    if (end.recordOffset >= zip::kZip64LocatorSize &&
        reader_.Read(end.recordOffset - zip::kZip64LocatorSize, zip::kZip64LocatorSize, locator) &&
        HasSignature(locator, 0, zip::kZip64LocatorSignature)) {
        return ReadZip64End(end.recordOffset - zip::kZip64LocatorSize, extent);
    }
    if (zip64) return Damaged("the ZIP64 end of central directory record is missing");
    return Outcome::Ok;
}

Outcome DirectoryReader::ReadZip64End(std::uint64_t locatorOffset, DirectoryExtent& extent) {
    if (!reader_.Read(locatorOffset, zip::kZip64LocatorSize, bytes_)) {
        return Damaged("the ZIP64 end of central directory locator is cut short");
    }
    const std::uint64_t endOffset = Le64(bytes_, 8);
    if (!reader_.Read(endOffset, zip::kZip64EndRecordSize, bytes_) ||
        !HasSignature(bytes_, 0, zip::kZip64EndSignature)) {
        return Damaged("the ZIP64 end of central directory record is missing");
    }
    // The record's own size leaves out its signature and the size field.
    const std::uint64_t recordSize = Le64(bytes_, 4);
    if (recordSize > locatorOffset || endOffset + 12 != locatorOffset - recordSize) {
        return Damaged(
            "the ZIP64 end of central directory record is not where its locator "
            "places it");
    }
    extent.size = Le64(bytes_, 40);
    extent.offset = Le64(bytes_, 48);
    extent.endOffset = endOffset;
    return Outcome::Ok;
}

Outcome DirectoryReader::ReadRecord(std::uint64_t& offset, DirectoryRecord& record,
                                    DeclaredEntry& declared) {
    if (!reader_.Read(offset, zip::kDirectoryRecordSize, bytes_) ||
        !HasSignature(bytes_, 0, zip::kDirectorySignature)) {
        return Damaged("the central directory is damaged");
    }
    const std::uint16_t flags = Le16(bytes_, 8);
    declared.flags = flags;
    declared.method = Le16(bytes_, 10);
    declared.crc = Le32(bytes_, 16);
    declared.sizes = {Le32(bytes_, 20), Le32(bytes_, 24), Le32(bytes_, 42)};
    const std::size_t nameLength = Le16(bytes_, 28);
    const std::size_t extraLength = Le16(bytes_, 30);
    const std::size_t commentLength = Le16(bytes_, 32);
    if (Le16(bytes_, 4) >> 8 == zip::kMadeOnUnix)
        record.unixType = (Le32(bytes_, 38) >> 16) & S_IFMT;
    record.dosFolder = (Le32(bytes_, 38) & zip::kDosFolderAttribute) != 0;
    std::string tail;
    if (!reader_.Read(offset + zip::kDirectoryRecordSize, nameLength + extraLength, tail)) {
        return Damaged("the central directory is damaged");
    }
    const std::string_view extra = std::string_view(tail).substr(nameLength);
    record.name = tail.substr(0, nameLength);
    record.utf8Flag = (flags & zip::kUtf8NameFlag) != 0;
    if (!ResolveZip64(extra, declared.sizes, true)) {
        return Damaged("the entry's ZIP64 sizes or local header offset are missing", record.name);
    }
    record.localHeaderOffset = declared.sizes.localOffset;
    record.method = declared.method;
    // The CRC-32 of no data is 0: an empty entry that declares another cannot be whole, and
    // readers that skip reading nothing would not notice.
    if (declared.sizes.uncompressed == 0 && declared.crc != 0) {
        return Damaged("the entry declares no data but a CRC-32 of some", record.name);
    }
    declared.meantName = MeantName(record.name, extra);
    offset += zip::kDirectoryRecordSize + nameLength + extraLength + commentLength;
    return Outcome::Ok;
}

Outcome DirectoryReader::CheckLocalHeader(const DirectoryRecord& record,
                                          const DeclaredEntry& declared) {
    std::string tail;
    if (!reader_.Read(record.localHeaderOffset, zip::kLocalHeaderSize, bytes_) ||
        !HasSignature(bytes_, 0, zip::kLocalSignature) ||
        !reader_.Read(record.localHeaderOffset + zip::kLocalHeaderSize,
                      std::size_t{Le16(bytes_, 26)} + Le16(bytes_, 28), tail)) {
        return Damaged("no local header stands where the central directory places the entry",
                       record.name);
    }
    const std::size_t nameLength = Le16(bytes_, 26);
    const std::string_view extra = std::string_view(tail).substr(nameLength);
    const std::string meant = MeantName(std::string_view(tail).substr(0, nameLength), extra);
    if (meant != declared.meantName) {
        return Damaged(
            "the central directory and the local header name the entry differently "
            "(the local header says \"" +
                PrintableText(meant) + "\")",
            record.name);
    }
    if (Le16(bytes_, 8) != declared.method) {
        return Damaged(
            "the central directory and the local header give the entry different "
            "compression methods",
            record.name);
    }
    // The flags say whether the entry is encrypted, how its name is encoded and where its sizes
    // are: readers that take them from one header or the other would read different entries.
    if (Le16(bytes_, 6) != declared.flags) {
        return Damaged("the central directory and the local header give the entry different flags",
                       record.name);
    }
    // With a data descriptor, the local header leaves the CRC-32 and sizes to it.
    if ((Le16(bytes_, 6) & zip::kDataDescriptorFlag) != 0) return Outcome::Ok;
    HeaderSizes sizes{Le32(bytes_, 18), Le32(bytes_, 22), 0};
    if (!ResolveZip64(extra, sizes, false) || Le32(bytes_, 14) != declared.crc ||
        sizes.compressed != declared.sizes.compressed ||
        sizes.uncompressed != declared.sizes.uncompressed) {
        return Damaged(
            "the central directory and the local header give the entry a different "
            "CRC-32 or size",
            record.name);
    }
    return Outcome::Ok;
}

Outcome DirectoryReader::Read(std::vector<DirectoryRecord>& records) {
    records.clear();
    DirectoryExtent extent;
    if (Outcome result = ReadExtent(extent); result != Outcome::Ok) return result;
    // Nothing stands in front of a package's archive, so its directory is exactly where the end
    // record says; one found anywhere else is not this archive's.
    if (extent.offset > extent.endOffset || extent.size != extent.endOffset - extent.offset) {
        return Damaged("the central directory is not where the end record places it");
    }
    std::vector<DeclaredEntry> declared;
    std::uint64_t offset = extent.offset;
    while (offset < extent.endOffset) {
        DirectoryRecord record;
        DeclaredEntry entry;
        if (Outcome result = ReadRecord(offset, record, entry); result != Outcome::Ok)
            return result;
        records.push_back(std::move(record));
        declared.push_back(std::move(entry));
    }
    if (offset != extent.endOffset) return Damaged("the central directory is damaged");
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return records[a].localHeaderOffset < records[b].localHeaderOffset;
    });
    std::vector<DirectoryRecord> sorted;
    sorted.reserve(records.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const DirectoryRecord& record = records[order[k]];
        if (k > 0 && record.localHeaderOffset == sorted.back().localHeaderOffset) {
            return Damaged("two entries of the central directory share one local header",
                           record.name);
        }
        if (Outcome result = CheckLocalHeader(record, declared[order[k]]); result != Outcome::Ok) {
            return result;
        }
        sorted.push_back(record);
    }
    records = std::move(sorted);
    return Outcome::Ok;
}

}  // namespace

Outcome FindArchiveEnd(package::RandomAccessSource& source, ArchiveEnd& end,
                       package::Failure& failure) {
    return DirectoryReader(source, failure).FindEnd(end);
}

Outcome ReadCentralDirectory(package::RandomAccessSource& source,
                             std::vector<DirectoryRecord>& records, package::Failure& failure) {
    return DirectoryReader(source, failure).Read(records);
}

}  // namespace quarn::archive
