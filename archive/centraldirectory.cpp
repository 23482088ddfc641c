#include "archive/centraldirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "archive/archiveresult.h"
#include "archive/entrylist.h"
#include "package/resultcodes.h"
#include "package/secret.h"

namespace quarn::archive {
namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr unsigned kMadeOnUnix = 3;  // the host system in the high byte of "version made by"

constexpr char kEndSignature[] = "PK\x05\x06";
constexpr char kZip64LocatorSignature[] = "PK\x06\x07";
constexpr char kZip64EndSignature[] = "PK\x06\x06";
constexpr char kDirectorySignature[] = "PK\x01\x02";
constexpr char kLocalSignature[] = "PK\x03\x04";

std::uint16_t Le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(Le16(bytes, at)) |
           static_cast<std::uint32_t>(Le16(bytes, at + 2)) << 16;
}

std::uint64_t Le64(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint64_t>(Le32(bytes, at)) |
           static_cast<std::uint64_t>(Le32(bytes, at + 4)) << 32;
}

bool HasSignature(const std::string& bytes, std::size_t at, const char* signature) {
    return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, signature, 4) == 0;
}

// Reads the archive through a window, so that walking a directory of many small records costs
// few reads of the package.
class WindowReader {
public:
    explicit WindowReader(package::DecryptedView& view) : view_(view) {}

    // Exactly count bytes at offset into out; false when the archive ends first or the package
    // cannot be read (readFailed()).
    bool Read(std::uint64_t offset, std::size_t count, std::string& out) {
        out.clear();
        if (offset > view_.size() || count > view_.size() - offset) return false;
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
        window_.resize(kWindow);
        std::int64_t got =
            view_.ReadAt(at, reinterpret_cast<unsigned char*>(window_.data()), window_.size());
        if (got <= 0) {
            readFailed_ = got < 0;
            window_.clear();
            return false;
        }
        window_.resize(static_cast<std::size_t>(got));
        start_ = at;
        return true;
    }

    package::DecryptedView& view_;
    // A window at a local header holds the entry's data too, which is the keys in the clear.
    std::vector<char, WipingAllocator<char>> window_;
    std::uint64_t start_ = 0;
    bool readFailed_ = false;
};

// Where the central directory starts and how many records it holds.
struct DirectoryExtent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t endOffset = 0;   // of the end record, where the directory must stop
    std::uint64_t correction = 0;  // bytes in front of the archive that its offsets leave out
};

class DirectoryReader {
public:
    DirectoryReader(package::DecryptedView& view, package::Failure& failure)
        : view_(view), reader_(view), failure_(failure) {}

    int Read(std::vector<DirectoryRecord>& records);

private:
    int FindEnd(DirectoryExtent& extent);
    int ReadZip64End(std::uint64_t locatorOffset, DirectoryExtent& extent);
    int ReadRecord(std::uint64_t& offset, DirectoryRecord& record);
    int CheckLocalName(const DirectoryRecord& record);
    int Damaged(std::string reason, const std::string& name = {});

    package::DecryptedView& view_;
    WindowReader reader_;
    package::Failure& failure_;
    std::string bytes_;
};

int DirectoryReader::Damaged(std::string reason, const std::string& name) {
    if (reader_.readFailed()) {
        failure_ = view_.failure();
        return view_.readResult();
    }
    failure_.entry = name.empty() ? std::string() : PrintableText(name);
    failure_.reason = std::move(reason);
    return ZIP_ERR_DAMAGED;
}

// The last end record in the archive's final 64 KiB, as ZIP readers look for it.
int DirectoryReader::FindEnd(DirectoryExtent& extent) {
    const std::uint64_t size = view_.size();
    const std::size_t tail =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
    if (tail < kEndRecordSize || !reader_.Read(size - tail, tail, bytes_)) {
        return Damaged("the archive has no end of central directory record");
    }
    std::size_t at = tail - kEndRecordSize + 1;
    do {
        --at;
        if (HasSignature(bytes_, at, kEndSignature)) break;
    } while (at > 0);
    if (!HasSignature(bytes_, at, kEndSignature)) {
        return Damaged("the archive has no end of central directory record");
    }
    const std::uint64_t endOffset = size - tail + at;
    extent.endOffset = endOffset;
    extent.size = Le32(bytes_, at + 12);
    extent.offset = Le32(bytes_, at + 16);
    const bool zip64 =
        Le16(bytes_, at + 10) == 0xFFFF || extent.size == 0xFFFFFFFF || extent.offset == 0xFFFFFFFF;
    if (at >= kZip64LocatorSize &&
        HasSignature(bytes_, at - kZip64LocatorSize, kZip64LocatorSignature)) {
        return ReadZip64End(endOffset - kZip64LocatorSize, extent);
    }
    if (zip64) return Damaged("the ZIP64 end of central directory record is missing");
    return DECRYPT_OK;
}

int DirectoryReader::ReadZip64End(std::uint64_t locatorOffset, DirectoryExtent& extent) {
    if (!reader_.Read(locatorOffset, kZip64LocatorSize, bytes_)) {
        return Damaged("the ZIP64 end of central directory locator is cut short");
    }
    const std::uint64_t endOffset = Le64(bytes_, 8);
    if (!reader_.Read(endOffset, kZip64EndRecordSize, bytes_) ||
        !HasSignature(bytes_, 0, kZip64EndSignature)) {
        return Damaged("the ZIP64 end of central directory record is missing");
    }
    extent.size = Le64(bytes_, 40);
    extent.offset = Le64(bytes_, 48);
    extent.endOffset = endOffset;
    return DECRYPT_OK;
}

// The LFH offsets of a record's zip64 extra field, where the record itself says 0xFFFFFFFF.
bool Zip64Offset(const std::string& extra, bool sizesInExtra, bool compressedInExtra,
                 std::uint64_t& offset) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = Le16(extra, at);
        const std::uint16_t length = Le16(extra, at + 2);
        if (at + 4 + length > extra.size()) return false;
        if (id == kZip64ExtraId) {
            std::size_t field = at + 4 + (sizesInExtra ? 8 : 0) + (compressedInExtra ? 8 : 0);
            if (field + 8 > at + 4 + length) return false;
            offset = Le64(extra, field);
            return true;
        }
        at += 4 + length;
    }
    return false;
}

int DirectoryReader::ReadRecord(std::uint64_t& offset, DirectoryRecord& record) {
    if (!reader_.Read(offset, kDirectoryRecordSize, bytes_) ||
        !HasSignature(bytes_, 0, kDirectorySignature)) {
        return Damaged("the central directory is damaged");
    }
    const std::uint16_t flags = Le16(bytes_, 8);
    const std::uint32_t compressed = Le32(bytes_, 20);
    const std::uint32_t uncompressed = Le32(bytes_, 24);
    const std::size_t nameLength = Le16(bytes_, 28);
    const std::size_t extraLength = Le16(bytes_, 30);
    const std::size_t commentLength = Le16(bytes_, 32);
    std::uint64_t localOffset = Le32(bytes_, 42);
    std::string tail;
    if (!reader_.Read(offset + kDirectoryRecordSize, nameLength + extraLength, tail)) {
        return Damaged("the central directory is damaged");
    }
    record.name = tail.substr(0, nameLength);
    record.utf8Flag = (flags & kUtf8NameFlag) != 0;
    if (Le16(bytes_, 4) >> 8 == kMadeOnUnix) record.unixType = (Le32(bytes_, 38) >> 16) & S_IFMT;
    if (localOffset == 0xFFFFFFFF &&
        !Zip64Offset(tail.substr(nameLength), uncompressed == 0xFFFFFFFF, compressed == 0xFFFFFFFF,
                     localOffset)) {
        return Damaged("the entry's ZIP64 local header offset is missing", record.name);
    }
    record.localHeaderOffset = localOffset;
    offset += kDirectoryRecordSize + nameLength + extraLength + commentLength;
    return DECRYPT_OK;
}

int DirectoryReader::CheckLocalName(const DirectoryRecord& record) {
    std::string name;
    if (!reader_.Read(record.localHeaderOffset, kLocalHeaderSize, bytes_) ||
        !HasSignature(bytes_, 0, kLocalSignature) ||
        !reader_.Read(record.localHeaderOffset + kLocalHeaderSize, Le16(bytes_, 26), name)) {
        return Damaged("no local header stands where the central directory places the entry",
                       record.name);
    }
    if (name != record.name) {
        return Damaged(
            "the central directory and the local header name the entry differently "
            "(the local header says \"" +
                PrintableText(name) + "\")",
            record.name);
    }
    return DECRYPT_OK;
}

int DirectoryReader::Read(std::vector<DirectoryRecord>& records) {
    records.clear();
    DirectoryExtent extent;
    if (int result = FindEnd(extent); result != DECRYPT_OK) return result;
    if (extent.size > extent.endOffset) return Damaged("the central directory is damaged");
    // Data in front of the archive shifts every offset the archive records; ZIP readers find
    // the directory where it really ends, right before its end record.
    const std::uint64_t start = extent.endOffset - extent.size;
    if (start < extent.offset) return Damaged("the central directory is damaged");
    extent.correction = start - extent.offset;
    for (std::uint64_t offset = start; offset < extent.endOffset;) {
        DirectoryRecord record;
        if (int result = ReadRecord(offset, record); result != DECRYPT_OK) return result;
        record.localHeaderOffset += extent.correction;
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const DirectoryRecord& a, const DirectoryRecord& b) {
                         return a.localHeaderOffset < b.localHeaderOffset;
                     });
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0 && records[i].localHeaderOffset == records[i - 1].localHeaderOffset) {
            return Damaged("two entries of the central directory share one local header",
                           records[i].name);
        }
        if (int result = CheckLocalName(records[i]); result != DECRYPT_OK) return result;
    }
    return DECRYPT_OK;
}

}  // namespace

int ReadCentralDirectory(package::DecryptedView& view, std::vector<DirectoryRecord>& records,
                         package::Failure& failure) {
    return DirectoryReader(view, failure).Read(records);
}

}  // namespace quarn::archive
