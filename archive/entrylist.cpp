#include "archive/entrylist.h"

#include <archive.h>
#include <archive_entry.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "archive/archivereader.h"
#include "archive/centraldirectory.h"
#include "log/text.h"
#include "package/outcome.h"

namespace quarn::archive {
namespace {

EntryType TypeOf(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) return EntryType::kHardLink;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFIFO:  // data read from a pipe; see ApplyDirectoryRecord
            return EntryType::kFile;
        case AE_IFDIR:
            return EntryType::kDirectory;
        case AE_IFLNK:
            return EntryType::kSymbolicLink;
        default:
            return EntryType::kOther;
    }
}

EntryInfo InfoOf(archive_entry* entry) {
    EntryInfo info;  // named from the central directory (NameEntry)
    info.type = TypeOf(entry);
    info.sizeKnown = archive_entry_size_is_set(entry) != 0;
    info.size = info.sizeKnown ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    info.mtimeKnown = archive_entry_mtime_is_set(entry) != 0;
    info.mtime = info.mtimeKnown ? archive_entry_mtime(entry) : 0;
    // The permission and set-id bits: 12 bits, whatever type mode_t is.
    info.mode = static_cast<std::uint16_t>(
        (archive_entry_perm(entry) | (archive_entry_mode(entry) & (S_ISUID | S_ISGID))) & 07777);
    info.encrypted = archive_entry_is_encrypted(entry) != 0;
    return info;
}

// libarchive's words for what it refuses are general ("Unrecognized archive format"); where the
// directory's own checks find what is wrong, their words say it.
Outcome HeaderFailure(package::DecryptedView& view, const ArchiveReader& reader,
                      package::Failure& failure) {
    if (!reader.readFailed()) {
        package::Failure ours;
        DirectoryVisitor accept;
        accept.counted = [](std::size_t) { return Outcome::Ok; };
        accept.each = [](std::size_t, const DirectoryRecord&) { return Outcome::Ok; };
        if (ReadCentralDirectory(view, accept, ours) == Outcome::ArchiveDamaged) {
            failure = std::move(ours);
            return Outcome::ArchiveDamaged;
        }
    }
    failure.reason = reader.FailureDetail();
    return reader.FailureResult();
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

    // The name in UTF-8; false when its bytes are not CP936.
    bool Convert(const std::string& name, std::string& utf8) {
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

// What the central directory adds to libarchive's entry: what the entry is where libarchive
// cannot tell, where its data lies, and its name.
// Outcome::ArchiveDamaged, failure naming the entry, when its attributes and size disagree.
Outcome ApplyDirectoryRecord(const DirectoryRecord& record, Cp936Names& cp936, EntryInfo& entry,
                             package::Failure& failure) {
    // libarchive reports a device or socket as a regular file; the directory still says what the
    // entry is. A FIFO's mode is what zip gives data it read from a pipe (`zip -FI`,
    // `echo key | zip out.zip -`): its data is a file's, and every reader writes it as one.
    const unsigned type = record.unixType;
    if (type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK) entry.type = EntryType::kOther;
    // Folders, devices and sockets have no data, and libarchive reads none for them: one that
    // declares some means one thing by its attributes and another by its size.
    NameEntry(record, cp936, entry);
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
                  record.flags};
    entry.emptyLzma = record.method == kLzmaMethod && entry.sizeKnown && entry.size == 0;
    return Outcome::Ok;
}

Outcome ApplyDirectoryRecords(package::DecryptedView& view, std::vector<EntryInfo>& entries,
                              package::Failure& failure) {
    Cp936Names cp936;
    DirectoryVisitor visitor;
    visitor.counted = [&](std::size_t count) {
        if (count == entries.size()) return Outcome::Ok;
        failure.reason = "the central directory lists " + std::to_string(count) +
                         " entries where the archive holds " + std::to_string(entries.size());
        return Outcome::ArchiveDamaged;
    };
    visitor.each = [&](std::size_t i, const DirectoryRecord& record) {
        return ApplyDirectoryRecord(record, cp936, entries[i], failure);
    };
    return ReadCentralDirectory(view, visitor, failure);
}

Outcome ReadEntries(package::DecryptedView& view, std::vector<EntryInfo>& entries,
                    package::Failure& failure) {
    entries.clear();
    // Grown by doubling, the list would for a while take three times its room, and all of it
    // while libarchive holds its own copy of the directory.
    entries.reserve(EntryCountHint(view));
    {
        ArchiveReader reader(view);
        if (Outcome result = reader.Open(failure); result != Outcome::Ok) {
            return result == Outcome::ArchiveDamaged ? HeaderFailure(view, reader, failure)
                                                     : result;
        }
        for (;;) {
            archive_entry* entry = nullptr;
            ArchiveReader::Step step = reader.Next(entry);
            if (step == ArchiveReader::Step::kEnd) break;
            if (step == ArchiveReader::Step::kFailed) return HeaderFailure(view, reader, failure);
            entries.push_back(InfoOf(entry));
        }
    }
    // A package's archive begins with a local file header, so it holds at least one entry;
    // libarchive takes a central directory whose first record is damaged for an empty one.
    if (entries.empty() && view.size() > 0) {
        failure.reason = "the central directory lists no entries";
        return Outcome::ArchiveDamaged;
    }
    return ApplyDirectoryRecords(view, entries, failure);
}

}  // namespace

Result ListEntries(package::DecryptedView& view, std::vector<EntryInfo>& entries) {
    Result result;
    result.outcome = ReadEntries(view, entries, result.failure);
    return result;
}

}  // namespace quarn::archive
