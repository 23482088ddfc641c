#include "archive/entrylist.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "archive/centraldirectory.h"
#include "archive/zipfields.h"
#include "log/text.h"
#include "package/outcome.h"

namespace quarn::archive {
namespace {

// The host system of "version made by" for MS-DOS and what descends from it (FAT, VFAT).
constexpr std::uint8_t kMadeOnDos = 0;
constexpr std::uint32_t kDosReadOnlyAttribute = 0x01;

// The mode as bsdtar and libarchive give it, so that a listing and an extraction show what
// they show: the Unix mode where the archive was made on Unix; for MS-DOS, a folder or a file
// by its attributes, read-only ones without write permission; 0664 otherwise. A name that ends
// in '/' is a folder whatever its attributes say, and an entry of no type a file.
std::uint32_t ModeOf(const DirectoryRecord& record, const std::string& name) {
    std::uint32_t mode = 0;
    if (record.madeBy == zip::kMadeOnUnix) {
        mode = record.externalAttributes >> 16;
    } else if (record.madeBy == kMadeOnDos) {
        mode = (record.externalAttributes & zip::kDosFolderAttribute) != 0 ? (S_IFDIR | 0775)
                                                                           : (S_IFREG | 0664);
        // The type goes with the write permission: a read-only folder is a folder only by its
        // name's '/'.
        if ((record.externalAttributes & kDosReadOnlyAttribute) != 0) mode &= 0555;
    }
    // What zip gives data it read from a pipe (`zip -FI`, `echo key | zip out.zip -`): its
    // data is a file's, and every reader writes it as one.
    if ((mode & S_IFMT) == S_IFIFO) mode = (mode & ~S_IFMT) | S_IFREG;
    // No mode at all (a system that gives none): the permissions of a file nobody restricted.
    if (mode == 0) mode = 0664;
    if ((mode & S_IFMT) != S_IFDIR) {
        if (!name.empty() && name.back() == '/') {
            mode = (mode & ~S_IFMT) | S_IFDIR | 0111;
        } else if ((mode & S_IFMT) == 0) {
            mode |= S_IFREG;
        }
    }
    return mode;
}

EntryType TypeOf(std::uint32_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return EntryType::kFile;
        case S_IFDIR:
            return EntryType::kDirectory;
        case S_IFLNK:
            return EntryType::kSymbolicLink;
        default:  // devices, sockets and types no system has
            return EntryType::kOther;
    }
}

// The local header's time, as readers take it: a Unix time its extra fields give, or else its
// MS-DOS time, which has no zone and is read as the local time.
std::int64_t TimeOf(const DirectoryRecord& record) {
    if (record.localUnixTimeKnown) return record.localUnixTime;
    const std::uint32_t time = record.localDosTime & 0xFFFF;
    const std::uint32_t date = record.localDosTime >> 16;
    struct tm parts {};
    parts.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    parts.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    parts.tm_mday = static_cast<int>(date & 0x1F);
    parts.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    parts.tm_min = static_cast<int>((time >> 5) & 0x3F);
    parts.tm_sec = static_cast<int>((time << 1) & 0x3E);
    parts.tm_isdst = -1;
    return static_cast<std::int64_t>(::mktime(&parts));
}

// Names that are not UTF-8 read as CP936, as archives made on Chinese Windows write them.
class Cp936Names {
public:
    Cp936Names() = default;
    ~Cp936Names() {
        if (converter_ != kNone) ::iconv_close(converter_);
    }
    Cp936Names(const Cp936Names&) = delete;
    Cp936Names& operator=(const Cp936Names&) = delete;

    // The name in UTF-8; false when its bytes are not CP936. Lanes of a listing share one.
    bool Convert(std::string_view name, std::string& utf8) {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (converter_ == kNone) converter_ = ::iconv_open("UTF-8", "CP936");
        if (converter_ == kNone) return false;
        ::iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        utf8.assign(name.size() * 2 + 4, '\0');     // a CP936 character takes 3 bytes at most
        char* in = const_cast<char*>(name.data());  // iconv never writes it
        std::size_t inLeft = name.size();
        char* out = utf8.data();
        std::size_t outLeft = utf8.size();
        if (::iconv(converter_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) ||
            ::iconv(converter_, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
            return false;
        }
        utf8.resize(utf8.size() - outLeft);
        return true;
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    std::mutex mutex_;
    iconv_t converter_ = kNone;
};

}  // namespace

std::string PrintableName(const EntryInfo& entry) {
    return text::PrintableText(entry.name);
}

namespace {

// The entry's name is the one its headers mean, as the checks of the directory judged it:
// UTF-8 when it is, CP936 when its bytes are that and it is not flagged UTF-8, its bytes
// otherwise. libarchive's reading may differ (it takes a Unicode Path field whose CRC-32 shows
// it stale), and what is checked must be what is listed and written.
void NameEntry(const DirectoryRecord& record, Cp936Names& cp936, EntryInfo& entry) {
    entry.name = record.meantName;
    if (text::IsValidUtf8(entry.name)) {
        entry.encoding = NameEncoding::kUtf8;
    } else if (std::string converted; !record.utf8Flag && cp936.Convert(entry.name, converted) &&
                                      !converted.empty() && text::IsValidUtf8(converted)) {
        entry.name = std::move(converted);
        entry.encoding = NameEncoding::kCp936;
    } else {
        entry.encoding = NameEncoding::kBytes;
    }
    // As libarchive gives folders, which the listing and extraction take them as.
    if (entry.type == EntryType::kDirectory && !entry.name.empty() && entry.name.back() != '/')
        entry.name.push_back('/');
}

// One entry of the layout, from its central directory record and its local header.
// Outcome::ArchiveDamaged, failure naming the entry, when its attributes and size disagree.
Outcome EntryOf(const DirectoryRecord& record, Cp936Names& cp936, EntryInfo& entry,
                package::Failure& failure) {
    const std::uint32_t mode = ModeOf(record, record.meantName);
    entry.type = TypeOf(mode);
    NameEntry(record, cp936, entry);
    entry.mode = static_cast<std::uint16_t>(mode & 07777);
    entry.size = record.uncompressedSize;
    entry.sizeKnown = true;
    entry.mtime = TimeOf(record);
    entry.mtimeKnown = true;
    entry.encrypted = (record.flags & zip::kEncryptionFlags) != 0;
    // Folders, devices and sockets have no data: one that declares some means one thing by its
    // attributes and another by its size.
    const bool folder =
        entry.type == EntryType::kDirectory || record.dosFolder || record.unixType == S_IFDIR;
    if ((folder || entry.type == EntryType::kOther) && entry.size > 0) {
        failure.entry = PrintableName(entry);
        failure.reason = std::string("the entry is ") +
                         (folder ? "a folder" : "a device, a socket or no kind of file") +
                         " by its attributes, yet declares " + std::to_string(entry.size) +
                         " bytes of data";
        return Outcome::ArchiveDamaged;
    }
    entry.data = {record.dataOffset, record.compressedSize, record.crc, record.method,
                  record.localFlags};
    entry.emptyLzma = record.method == kLzmaMethod && entry.size == 0;
    return Outcome::Ok;
}

Outcome ReadEntries(package::RandomAccessSource& source, std::vector<EntryInfo>& entries,
                    const ReadingLanes& lanes, package::Failure& failure) {
    entries.clear();
    Cp936Names cp936;
    DirectoryVisitor visitor;
    visitor.counted = [&](std::size_t count) {
        // A package's archive begins with a local file header, so it holds at least one entry.
        if (count == 0 && source.size() > 0) {
            failure.reason = "the central directory lists no entries";
            return Outcome::ArchiveDamaged;
        }
        entries.resize(count);
        return Outcome::Ok;
    };
    visitor.each = [&](std::size_t i, const DirectoryRecord& record, package::Failure& damage) {
        return EntryOf(record, cp936, entries[i], damage);
    };
    visitor.lanes = lanes;
    Outcome result = ReadCentralDirectory(source, visitor, failure);
    if (result != Outcome::Ok) entries.clear();
    return result;
}

}  // namespace

Result ListEntries(package::RandomAccessSource& source, std::vector<EntryInfo>& entries,
                   const ReadingLanes& lanes) {
    Result result;
    result.outcome = ReadEntries(source, entries, lanes, result.failure);
    return result;
}

}  // namespace quarn::archive
