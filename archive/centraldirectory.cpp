#include "archive/centraldirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/archiveend.h"
#include "archive/archivestructure.h"
#include "archive/localheader.h"
#include "archive/zipfields.h"
#include "package/outcome.h"
#include "platform/workqueue.h"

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

// Where one record lies, and where the local header it places does.
struct RecordPlace {
    std::uint64_t localHeaderOffset = 0;
    std::uint64_t recordOffset = 0;
};

// The records in the order of their local headers. Nearly every writer lists the entries in
// that order already: then nothing is held per entry, each record's place is read from the
// directory as the visit comes to it. Otherwise every place is held and sorted.
struct RecordPlaces {
    std::size_t count = 0;
    bool inDirectoryOrder = true;
    std::vector<RecordPlace> sorted;  // only where the directory is in another order
    // For lanes, in the directory's order: where each stretch's first record lies, and the local
    // header of the record before it (localHeaderOffset).
    std::vector<RecordPlace> starts;
};

class DirectoryReader {
public:
    // The local headers have a window of their own: checking them in turn, each after reading its
    // record again, would otherwise move one window back and forth across the package.
    DirectoryReader(package::RandomAccessSource& source, package::Failure& failure)
        : archive_(source, failure), headerWindow_(source, failure), localHeaders_(headerWindow_) {}

    Outcome Read(const DirectoryVisitor& visitor);

private:
    Outcome ReadExtent(DirectoryExtent& extent);
    Outcome ReadZip64End(std::uint64_t locatorOffset, DirectoryExtent& extent);
    // `stretch`: where lanes will visit, the entries of a stretch (0 when none will).
    Outcome ReadPlaces(const DirectoryExtent& extent, std::size_t stretch, RecordPlaces& places);
    // The place of the record that starts at offset, read from the directory.
    Outcome PlaceAt(std::uint64_t offset, RecordPlace& place);
    // The entries [from, to) in the order of their local headers.
    Outcome VisitInHeaderOrder(const RecordPlaces& places, std::uint64_t directoryOffset,
                               const DirectoryVisitor& visitor, std::size_t from, std::size_t to);
    // Every entry, a stretch at a time on the visitor's lanes, each with a reader of its own.
    Outcome VisitOnLanes(const RecordPlaces& places, std::uint64_t directoryOffset,
                         const DirectoryVisitor& visitor);
    Outcome ReadRecord(std::uint64_t& offset, DirectoryRecord& record, DeclaredEntry& declared);
    Outcome Damaged(std::string reason, const std::string& name = {}) {
        return archive_.Damaged(std::move(reason), name);
    }

    ArchiveStructure archive_;
    ArchiveStructure headerWindow_;
    LocalHeaders localHeaders_;
    std::string bytes_;
    std::string tail_;
    DirectoryRecord peeked_;
    DeclaredEntry peekedDeclared_;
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
    // One volume, as the locator counts them: the ZIP64 end record on disk 0, of at most one.
    if (Le32(bytes_, 4) != 0 || Le32(bytes_, 16) > 1) {
        return Damaged("the ZIP64 end of central directory locator is damaged");
    }
    const std::uint64_t endOffset = Le64(bytes_, 8);
    if (!archive_.Read(endOffset, zip::kZip64EndRecordSize, bytes_) ||
        !HasSignature(bytes_, 0, zip::kZip64EndSignature)) {
        return Damaged("the ZIP64 end of central directory record is missing");
    }
    // One volume, as the record counts them: both disk numbers 0, and this disk's entries all
    // of them. A count that says otherwise was changed.
    if (Le32(bytes_, 16) != 0 || Le32(bytes_, 20) != 0 || Le64(bytes_, 24) != Le64(bytes_, 32)) {
        return Damaged("the ZIP64 end of central directory record contradicts itself");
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
    record.madeBy = static_cast<std::uint8_t>(Le16(bytes_, 4) >> 8);
    record.externalAttributes = Le32(bytes_, 38);
    record.unixType =
        record.madeBy == zip::kMadeOnUnix ? (record.externalAttributes >> 16) & S_IFMT : 0;
    record.dosFolder = (record.externalAttributes & zip::kDosFolderAttribute) != 0;
    if (!archive_.Read(offset + zip::kDirectoryRecordSize, nameLength + extraLength, tail_)) {
        return Damaged("the central directory is damaged");
    }
    const std::string_view extra = std::string_view(tail_).substr(nameLength);
    record.name.assign(tail_, 0, nameLength);
    record.utf8Flag = (flags & zip::kUtf8NameFlag) != 0;
    if (!zip::ExtraFieldsWhole(extra)) {
        return Damaged("the entry's extra field in the central directory is damaged", record.name);
    }
    if (!ResolveZip64(extra, declared.sizes, true)) {
        return Damaged("the entry's ZIP64 sizes or local header offset are missing", record.name);
    }
    record.localHeaderOffset = declared.sizes.localOffset;
    record.method = declared.method;
    record.flags = flags;
    record.crc = declared.crc;
    record.compressedSize = declared.sizes.compressed;
    record.uncompressedSize = declared.sizes.uncompressed;
    // The CRC-32 of no data is 0: an empty entry that declares another cannot be whole, and
    // readers that skip reading nothing would not notice.
    if (declared.sizes.uncompressed == 0 && declared.crc != 0) {
        return Damaged("the entry declares no data but a CRC-32 of some", record.name);
    }
    declared.meantName = MeantName(record.name, extra);
    record.meantName = declared.meantName;
    offset += zip::kDirectoryRecordSize + nameLength + extraLength + commentLength;
    return Outcome::Ok;
}

// Every record is read, and so checked, before any local header is: damage in the directory is
// found whatever the order of the entries.
Outcome DirectoryReader::ReadPlaces(const DirectoryExtent& extent, std::size_t stretch,
                                    RecordPlaces& places) {
    DirectoryRecord record;
    DeclaredEntry declared;
    std::uint64_t offset = extent.offset;
    std::uint64_t previousLocal = 0;
    while (offset < extent.endOffset) {
        if (stretch > 0 && places.count % stretch == 0)
            places.starts.push_back({previousLocal, offset});
        if (Outcome result = ReadRecord(offset, record, declared); result != Outcome::Ok)
            return result;
        previousLocal = record.localHeaderOffset;
        if (places.count > 0 && record.localHeaderOffset < places.sorted.back().localHeaderOffset)
            places.inDirectoryOrder = false;
        // Only the last place is kept while the order holds.
        if (places.sorted.empty()) places.sorted.emplace_back();
        places.sorted.back().localHeaderOffset = record.localHeaderOffset;
        ++places.count;
    }
    if (offset != extent.endOffset) return Damaged("the central directory is damaged");
    places.sorted.clear();
    if (places.inDirectoryOrder) return Outcome::Ok;
    places.starts.clear();
    places.sorted.reserve(places.count);
    offset = extent.offset;
    while (offset < extent.endOffset) {
        const std::uint64_t recordOffset = offset;
        if (Outcome result = ReadRecord(offset, record, declared); result != Outcome::Ok)
            return result;
        places.sorted.push_back({record.localHeaderOffset, recordOffset});
    }
    // Ties keep the directory's order, as a stable sort would, without a stable sort's buffer.
    std::sort(places.sorted.begin(), places.sorted.end(),
              [](const RecordPlace& a, const RecordPlace& b) {
                  return a.localHeaderOffset != b.localHeaderOffset
                             ? a.localHeaderOffset < b.localHeaderOffset
                             : a.recordOffset < b.recordOffset;
              });
    return Outcome::Ok;
}

Outcome DirectoryReader::PlaceAt(std::uint64_t offset, RecordPlace& place) {
    place.recordOffset = offset;
    if (Outcome result = ReadRecord(offset, peeked_, peekedDeclared_); result != Outcome::Ok)
        return result;
    place.localHeaderOffset = peeked_.localHeaderOffset;
    return Outcome::Ok;
}

Outcome DirectoryReader::VisitInHeaderOrder(const RecordPlaces& places,
                                            std::uint64_t directoryOffset,
                                            const DirectoryVisitor& visitor, std::size_t from,
                                            std::size_t to) {
    DirectoryRecord record;
    DeclaredEntry declared;
    RecordPlace previous;
    RecordPlace current;
    RecordPlace next;
    if (from >= to) return Outcome::Ok;
    if (!places.inDirectoryOrder) {
        current = places.sorted[from];
        if (from > 0) previous = places.sorted[from - 1];
    } else {
        std::uint64_t at = directoryOffset;
        if (from > 0) {
            const RecordPlace& start = places.starts[from / visitor.lanes.stretch];
            at = start.recordOffset;
            previous.localHeaderOffset = start.localHeaderOffset;
        }
        if (Outcome result = PlaceAt(at, current); result != Outcome::Ok) return result;
    }
    for (std::size_t k = from; k < to; ++k, previous = current, current = next) {
        std::uint64_t offset = current.recordOffset;
        if (Outcome result = ReadRecord(offset, record, declared); result != Outcome::Ok)
            return result;
        const bool last = k + 1 == places.count;
        if (!last) {
            if (!places.inDirectoryOrder) {
                next = places.sorted[k + 1];
            } else if (Outcome result = PlaceAt(offset, next); result != Outcome::Ok) {
                return result;
            }
        }
        if (k > 0 && current.localHeaderOffset == previous.localHeaderOffset) {
            return Damaged("two entries of the central directory share one local header",
                           record.name);
        }
        if (Outcome result = localHeaders_.Check(record, declared); result != Outcome::Ok) {
            return result;
        }
        // An entry's header and data end before the next entry's header begins, the last
        // entry's before the central directory: bytes that two parts of the archive both
        // claim are read as one thing by one reader and as another by the next (what unzip
        // calls overlapped components, and zipfile overlapped entries).
        // A data descriptor that the local header announces is part of the entry: 12 bytes at
        // least, 16 when they begin with its signature, as unzip counts them. (Two records of
        // one local header are told as such when the second comes.)
        const std::uint64_t limit = last ? directoryOffset : next.localHeaderOffset;
        const bool shared = !last && limit == current.localHeaderOffset;
        std::uint64_t length = record.compressedSize;
        if (record.localDescriptor && length <= limit - std::min(limit, record.dataOffset)) {
            std::string signature;
            const bool signedDescriptor =
                headerWindow_.Read(record.dataOffset + length, 4, signature) &&
                HasSignature(signature, 0, zip::kDescriptorSignature);
            if (headerWindow_.readFailed()) return headerWindow_.Damaged({});
            length += signedDescriptor ? 16 : 12;
        }
        if (!shared && (record.dataOffset > limit || length > limit - record.dataOffset)) {
            return Damaged(!last
                               ? "the entry's local header and data overlap the next entry's"
                               : "the entry's local header and data overlap the central directory",
                           record.name);
        }
        if (Outcome result = visitor.each(k, record, archive_.failure()); result != Outcome::Ok)
            return result;
    }
    return Outcome::Ok;
}

// Each stretch's outcome is kept apart: the first one that failed, in the entries' order, is the
// outcome of the whole, as if one reader had gone through them all; the queue's stop rule spares
// the stretches after it.
Outcome DirectoryReader::VisitOnLanes(const RecordPlaces& places, std::uint64_t directoryOffset,
                                      const DirectoryVisitor& visitor) {
    const std::size_t stretch = visitor.lanes.stretch;
    const std::size_t stretches = (places.count + stretch - 1) / stretch;
    std::vector<Outcome> results(stretches, Outcome::Ok);
    std::vector<package::Failure> failures(stretches);
    platform::WorkQueue queue(stretches);
    visitor.lanes.run([&](package::RandomAccessSource& source) {
        package::Failure failure;
        DirectoryReader lane(source, failure);
        platform::WorkQueue::Worker taker(queue);
        while (std::optional<std::size_t> s = taker.Next()) {
            const std::size_t first = *s * stretch;
            results[*s] = lane.VisitInHeaderOrder(places, directoryOffset, visitor, first,
                                                  std::min(first + stretch, places.count));
            if (results[*s] != Outcome::Ok) {
                failures[*s] = std::move(failure);
                failure = {};
                taker.Failed();
            }
        }
    });
    for (std::size_t s = 0; s < stretches; ++s) {
        if (results[s] != Outcome::Ok) {
            archive_.failure() = std::move(failures[s]);
            return results[s];
        }
    }
    return Outcome::Ok;
}

Outcome DirectoryReader::Read(const DirectoryVisitor& visitor) {
    DirectoryExtent extent;
    if (Outcome result = ReadExtent(extent); result != Outcome::Ok) return result;
    // Nothing stands in front of a package's archive, so its directory is exactly where the end
    // record says; one found anywhere else is not this archive's.
    if (extent.offset > extent.endOffset || extent.size != extent.endOffset - extent.offset) {
        return Damaged("the central directory is not where the end record places it");
    }
    RecordPlaces places;
    const ReadingLanes& lanes = visitor.lanes;
    const bool onLanes = lanes.count > 1 && lanes.run && lanes.stretch > 0;
    if (Outcome result = ReadPlaces(extent, onLanes ? lanes.stretch : 0, places);
        result != Outcome::Ok)
        return result;
    if (Outcome result = visitor.counted(places.count); result != Outcome::Ok) return result;
    if (onLanes && places.count >= 2 * lanes.stretch &&
        archive_.size() / places.count >= lanes.apart) {
        return VisitOnLanes(places, extent.offset, visitor);
    }
    return VisitInHeaderOrder(places, extent.offset, visitor, 0, places.count);
}

}  // namespace

Outcome ReadCentralDirectory(package::RandomAccessSource& source, const DirectoryVisitor& visitor,
                             package::Failure& failure) {
    return DirectoryReader(source, failure).Read(visitor);
}

}  // namespace quarn::archive
