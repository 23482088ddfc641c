#include "archive/centraldirectory.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/entrylist.h"
#include "log/text.h"
#include "package/outcome.h"
#include "package/secret.h"

namespace quarn::archive {
namespace {

constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
constexpr std::uint32_t kInExtra = 0xFFFFFFFF;  // a 32-bit field whose value is in the ZIP64 extra
constexpr unsigned kMadeOnUnix = 3;
constexpr std::uint32_t kDosFolderAttribute =
    0x10;  // the host system in the high byte of "version made by"

constexpr char kEndSignature[] = "PK\x05\x06";
constexpr char kZip64LocatorSignature[] = "PK\x06\x07";
constexpr char kZip64EndSignature[] = "PK\x06\x06";
constexpr char kDirectorySignature[] = "PK\x01\x02";
constexpr char kLocalSignature[] = "PK\x03\x04";

std::uint16_t Le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(Le16(bytes, at)) |
           static_cast<std::uint32_t>(Le16(bytes, at + 2)) << 16;
}

std::uint64_t Le64(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint64_t>(Le32(bytes, at)) |
           static_cast<std::uint64_t>(Le32(bytes, at + 4)) << 32;
}

bool HasSignature(std::string_view bytes, std::size_t at, const char* signature) {
    return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, signature, 4) == 0;
}

// The data of the first extra field with this id, if the extra block holds one whole.
std::optional<std::string_view> ExtraField(std::string_view extra, std::uint16_t id) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::size_t length = Le16(extra, at + 2);
        if (at + 4 + length > extra.size()) return std::nullopt;
        if (Le16(extra, at) == id) return extra.substr(at + 4, length);
        at += 4 + length;
    }
    return std::nullopt;
}

// The sizes and offset a header gives, with those it marks as too large for their fields taken
// from its ZIP64 extra field, in the order the format lays them out there.
struct HeaderSizes {
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t localOffset = 0;
};

bool ResolveZip64(std::string_view extra, HeaderSizes& sizes, bool withOffset) {
    const bool uncompressed = sizes.uncompressed == kInExtra;
    const bool compressed = sizes.compressed == kInExtra;
    const bool offset = withOffset && sizes.localOffset == kInExtra;
    if (!uncompressed && !compressed && !offset) return true;
    std::optional<std::string_view> field = ExtraField(extra, kZip64ExtraId);
    if (!field) return false;
    std::size_t at = 0;
    auto take = [&](std::uint64_t& value) {
        if (at + 8 > field->size()) return false;
        value = Le64(*field, at);
        at += 8;
        return true;
    };
    return (!uncompressed || take(sizes.uncompressed)) && (!compressed || take(sizes.compressed)) &&
           (!offset || take(sizes.localOffset));
}

// The name a header means: the name field, unless a Unicode Path extra field stands for it. That
// field counts only while its CRC-32 still matches the name field beside it; a tool that renamed
// the entry without knowing the field left it stale.
std::string MeantName(std::string_view name, std::string_view extra) {
    std::optional<std::string_view> field = ExtraField(extra, kUnicodePathExtraId);
    if (!field || field->size() < 5 || (*field)[0] != 1) return std::string(name);
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
    if (Le32(*field, 1) != crc) return std::string(name);
    return std::string(field->substr(5));
}

// What the central directory says of an entry that its local header must say too.
struct DeclaredEntry {
    std::string meantName;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    HeaderSizes sizes;
};

// Reads the archive through a window, so that walking a directory of many small records costs
// few reads of the package.
class WindowReader {
public:
    explicit WindowReader(package::RandomAccessSource& source) : source_(source) {}

    // Exactly count bytes at offset into out; false when the archive ends first or the package
    // cannot be read (readFailed()).
    bool Read(std::uint64_t offset, std::size_t count, std::string& out) {
        out.clear();
        if (offset > source_.size() || count > source_.size() - offset) return false;
        while (out.size() < count) {
            const std::uint64_t at = offset + out.size();
            if (at < start_ || at >= start_ + window_.size()) {
                if (!Fill(at)) return false;
            }
            const std::size_t from = static_cast<std::size_t>(at - start_);
            const std::size_t take = std::min(count - out.size(), window_.size() - from);
            out.append(window_.data() + from, take);
        }
        return true;
    }
    bool readFailed() const { return readFailed_; }

private:
    static constexpr std::size_t kWindow = 64 * 1024;

    bool Fill(std::uint64_t at) {
        window_.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(kWindow, source_.size() - std::min(at, source_.size()))));
        if (window_.empty()) return false;
        std::int64_t got =
            source_.ReadAt(at, reinterpret_cast<unsigned char*>(window_.data()), window_.size());
        if (got <= 0) {
            readFailed_ = got < 0;
            window_.clear();
            return false;
        }
        window_.resize(static_cast<std::size_t>(got));
        start_ = at;
        return true;
    }

    package::RandomAccessSource& source_;
    // A window at a local header holds the entry's data too, which is the keys in the clear.
    std::vector<char, WipingAllocator<char>> window_;
    std::uint64_t start_ = 0;
    bool readFailed_ = false;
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
    failure_.entry = name.empty() ? std::string() : text::PrintableText(name);
    failure_.reason = std::move(reason);
    return Outcome::ArchiveDamaged;
}

// The archive has no end record at its end. Its local headers, followed from the first, tell
// which entry the archive ends in; when they lead to the central directory (or cannot be
// followed: sizes kept in a data descriptor), the cut is in the directory itself.
Outcome DirectoryReader::CutShort() {
    std::string name;
    for (std::uint64_t offset = 0;;) {
        if (!reader_.Read(offset, kLocalHeaderSize, bytes_) ||
            !HasSignature(bytes_, 0, kLocalSignature)) {
            break;
        }
        const std::uint16_t flags = Le16(bytes_, 6);
        HeaderSizes sizes{Le32(bytes_, 18), Le32(bytes_, 22), 0};
        const std::size_t nameLength = Le16(bytes_, 26);
        const std::size_t extraLength = Le16(bytes_, 28);
        const std::uint64_t after = offset + kLocalHeaderSize;
        std::string tail;
        if (!reader_.Read(after, nameLength + extraLength, tail)) {
            const std::size_t left = static_cast<std::size_t>(
                std::min<std::uint64_t>(nameLength, source_.size() - after));
            if (reader_.readFailed() || !reader_.Read(after, left, name)) break;
            return CutIn("the archive ends in this entry's local header", name);
        }
        name = tail.substr(0, nameLength);
        if ((flags & kDataDescriptorFlag) != 0 ||
            !ResolveZip64(std::string_view(tail).substr(nameLength), sizes, false)) {
            break;
        }
        const std::uint64_t next = offset + kLocalHeaderSize + nameLength + extraLength;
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
    const std::size_t tail =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
    if (tail < kEndRecordSize || !reader_.Read(size - tail, tail, bytes_)) return CutShort();
    // From the end backwards, as ZIP readers look; a signature whose comment would not end where
    // the archive does is data, or another archive's.
    for (std::size_t at = tail - kEndRecordSize + 1; at-- > 0;) {
        if (HasSignature(bytes_, at, kEndSignature) &&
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
    const bool zip64 = extent.size == kInExtra || extent.offset == kInExtra;
    std::string locator;
    if (end.recordOffset >= kZip64LocatorSize &&
        reader_.Read(end.recordOffset - kZip64LocatorSize, kZip64LocatorSize, locator) &&
        HasSignature(locator, 0, kZip64LocatorSignature)) {
        return ReadZip64End(end.recordOffset - kZip64LocatorSize, extent);
    }
    if (zip64) return Damaged("the ZIP64 end of central directory record is missing");
    return Outcome::Ok;
}

Outcome DirectoryReader::ReadZip64End(std::uint64_t locatorOffset, DirectoryExtent& extent) {
    if (!reader_.Read(locatorOffset, kZip64LocatorSize, bytes_)) {
        return Damaged("the ZIP64 end of central directory locator is cut short");
    }
    const std::uint64_t endOffset = Le64(bytes_, 8);
    if (!reader_.Read(endOffset, kZip64EndRecordSize, bytes_) ||
        !HasSignature(bytes_, 0, kZip64EndSignature)) {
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
    if (!reader_.Read(offset, kDirectoryRecordSize, bytes_) ||
        !HasSignature(bytes_, 0, kDirectorySignature)) {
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
    if (Le16(bytes_, 4) >> 8 == kMadeOnUnix) record.unixType = (Le32(bytes_, 38) >> 16) & S_IFMT;
    record.dosFolder = (Le32(bytes_, 38) & kDosFolderAttribute) != 0;
    std::string tail;
    if (!reader_.Read(offset + kDirectoryRecordSize, nameLength + extraLength, tail)) {
        return Damaged("the central directory is damaged");
    }
    const std::string_view extra = std::string_view(tail).substr(nameLength);
    record.name = tail.substr(0, nameLength);
    record.utf8Flag = (flags & kUtf8NameFlag) != 0;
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
    offset += kDirectoryRecordSize + nameLength + extraLength + commentLength;
    return Outcome::Ok;
}

Outcome DirectoryReader::CheckLocalHeader(const DirectoryRecord& record,
                                          const DeclaredEntry& declared) {
    std::string tail;
    if (!reader_.Read(record.localHeaderOffset, kLocalHeaderSize, bytes_) ||
        !HasSignature(bytes_, 0, kLocalSignature) ||
        !reader_.Read(record.localHeaderOffset + kLocalHeaderSize,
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
                text::PrintableText(meant) + "\")",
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
    if ((Le16(bytes_, 6) & kDataDescriptorFlag) != 0) return Outcome::Ok;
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
