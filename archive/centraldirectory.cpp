#include "archive/centraldirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "archive/archiveend.h"
#include "archive/archivestructure.h"
#include "archive/localheader.h"
#include "archive/zipfields.h"
#include "package/outcome.h"

namespace quarn::archive {
namespace {

using zip::HasSignature;
using zip::Le16;
using zip::Le32;
using zip::Le64;
using zip::MeantName;
using zip::ResolveZip64;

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
        : archive_(source, failure), localHeaders_(archive_) {}

    Outcome Read(std::vector<DirectoryRecord>& records);

private:
    Outcome ReadExtent(DirectoryExtent& extent);
    Outcome ReadZip64End(std::uint64_t locatorOffset, DirectoryExtent& extent);
    Outcome ReadRecord(std::uint64_t& offset, DirectoryRecord& record, DeclaredEntry& declared);
    Outcome Damaged(std::string reason, const std::string& name = {}) {
        return archive_.Damaged(std::move(reason), name);
    }

    ArchiveStructure archive_;
    LocalHeaders localHeaders_;
    std::string bytes_;
};

Outcome DirectoryReader::ReadExtent(DirectoryExtent& extent) {
    ArchiveEnd end;
    if (Outcome result = FindArchiveEnd(archive_, end); result != Outcome::Ok) return result;
    if (!archive_.Read(end.recordOffset, kEndRecordSize, bytes_)) {
        return FindWhereTheArchiveIsCut(archive_);
    }
    extent.size = Le32(bytes_, 12);
    extent.offset = Le32(bytes_, 16);
    extent.endOffset = end.recordOffset;
    // A count of 0xFFFF alone is no sign of ZIP64: writers give exactly 65,535 entries so.
    const bool zip64 = extent.size == zip::kInExtra || extent.offset == zip::kInExtra;
    std::string locator;
    if (end.recordOffset >= zip::kZip64LocatorSize &&
        archive_.Read(end.recordOffset - zip::kZip64LocatorSize, zip::kZip64LocatorSize, locator) &&
        HasSignature(locator, 0, zip::kZip64LocatorSignature)) {
        return ReadZip64End(end.recordOffset - zip::kZip64LocatorSize, extent);
    }
    if (zip64) return Damaged("the ZIP64 end of central directory record is missing");
    return Outcome::Ok;
}

Outcome DirectoryReader::ReadZip64End(std::uint64_t locatorOffset, DirectoryExtent& extent) {
    if (!archive_.Read(locatorOffset, zip::kZip64LocatorSize, bytes_)) {
        return Damaged("the ZIP64 end of central directory locator is cut short");
    }
    const std::uint64_t endOffset = Le64(bytes_, 8);
    if (!archive_.Read(endOffset, zip::kZip64EndRecordSize, bytes_) ||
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
    if (!archive_.Read(offset, zip::kDirectoryRecordSize, bytes_) ||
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
    if (!archive_.Read(offset + zip::kDirectoryRecordSize, nameLength + extraLength, tail)) {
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
    record.flags = flags;
    record.crc = declared.crc;
    record.compressedSize = declared.sizes.compressed;
    // The CRC-32 of no data is 0: an empty entry that declares another cannot be whole, and
    // readers that skip reading nothing would not notice.
    if (declared.sizes.uncompressed == 0 && declared.crc != 0) {
        return Damaged("the entry declares no data but a CRC-32 of some", record.name);
    }
    declared.meantName = MeantName(record.name, extra);
    offset += zip::kDirectoryRecordSize + nameLength + extraLength + commentLength;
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
        DirectoryRecord& record = records[order[k]];
        if (k > 0 && record.localHeaderOffset == sorted.back().localHeaderOffset) {
            return Damaged("two entries of the central directory share one local header",
                           record.name);
        }
        if (Outcome result = localHeaders_.Check(record, declared[order[k]]);
            result != Outcome::Ok) {
            return result;
        }
        sorted.push_back(record);
    }
    records = std::move(sorted);
    return Outcome::Ok;
}

}  // namespace

Outcome ReadCentralDirectory(package::RandomAccessSource& source,
                             std::vector<DirectoryRecord>& records, package::Failure& failure) {
    return DirectoryReader(source, failure).Read(records);
}

}  // namespace quarn::archive
