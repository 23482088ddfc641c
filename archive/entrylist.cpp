#include "archive/entrylist.h"

#include <archive.h>
#include <archive_entry.h>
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
        case AE_IFIFO:  // data read from a pipe; see ApplyDirectoryNames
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
    EntryInfo info;
    const char* name = archive_entry_pathname(entry);
    info.name = name ? name : "";
    info.encoding = text::IsValidUtf8(info.name) ? NameEncoding::kUtf8 : NameEncoding::kBytes;
    info.type = TypeOf(entry);
    info.sizeKnown = archive_entry_size_is_set(entry) != 0;
    info.size = info.sizeKnown ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    info.mtimeKnown = archive_entry_mtime_is_set(entry) != 0;
    info.mtime = info.mtimeKnown ? archive_entry_mtime(entry) : 0;
    info.mode = archive_entry_perm(entry) | (archive_entry_mode(entry) & (S_ISUID | S_ISGID));
    info.encrypted = archive_entry_is_encrypted(entry) != 0;
    return info;
}

Outcome HeaderFailure(const ArchiveReader& reader, package::Failure& failure) {
    failure.reason = reader.FailureDetail();
    return reader.FailureResult();
}

// The names that are not UTF-8, read again through libarchive's CP936 conversion. A name that
// does not convert keeps its bytes.
Outcome ConvertCp936Names(package::DecryptedView& view, std::vector<EntryInfo>& entries,
                          const std::vector<bool>& rawNames, package::Failure& failure) {
    ArchiveReader reader(view);
    if (Outcome result = reader.Open(true, failure); result != Outcome::Ok) return result;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EntryInfo& info = entries[i];
        archive_entry* entry = nullptr;
        bool unconverted = false;
        if (reader.Next(entry, unconverted) != ArchiveReader::Step::kEntry) {
            return HeaderFailure(reader, failure);
        }
        // A name flagged UTF-8 is never read as CP936, whatever its bytes.
        if (info.encoding != NameEncoding::kBytes || unconverted || rawNames[i]) continue;
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || *name == '\0' || !text::IsValidUtf8(name)) continue;
        info.name = name;
        info.encoding = NameEncoding::kCp936;
    }
    return Outcome::Ok;
}

}  // namespace

std::string PrintableName(const EntryInfo& entry) {
    return text::PrintableText(entry.name);
}

namespace {

// Takes each entry's name bytes from the central directory where libarchive could not give
// them: a name flagged UTF-8 whose bytes are not comes out of it empty, and would then be
// listed as nothing and refused for want of a name.
Outcome ApplyDirectoryNames(package::DecryptedView& view, std::vector<EntryInfo>& entries,
                            std::vector<bool>& rawNames, package::Failure& failure) {
    std::vector<DirectoryRecord> records;
    if (Outcome result = ReadCentralDirectory(view, records, failure); result != Outcome::Ok) {
        return result;
    }
    if (records.size() != entries.size()) {
        failure.reason = "the central directory lists " + std::to_string(records.size()) +
                         " entries where the archive holds " + std::to_string(entries.size());
        return Outcome::ArchiveDamaged;
    }
    rawNames.assign(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // libarchive reports a device or socket as a regular file; the directory still says
        // what the entry is. A FIFO's mode is what zip gives data it read from a pipe (`zip -FI`,
        // `echo key | zip out.zip -`): its data is a file's, and every reader writes it as one.
        const unsigned type = records[i].unixType;
        if (type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK) {
            entries[i].type = EntryType::kOther;
        }
        // Folders, devices and sockets have no data, and libarchive reads none for them: one
        // that declares some means one thing by its attributes and another by its size.
        const bool folder = entries[i].type == EntryType::kDirectory || records[i].dosFolder ||
                            records[i].unixType == S_IFDIR;
        if ((folder || entries[i].type == EntryType::kOther) && entries[i].size > 0) {
            failure.entry = PrintableName(entries[i]);
            failure.reason = std::string("the entry is ") +
                             (folder ? "a folder" : "a device, a socket or no kind of file") +
                             " by its attributes, yet declares " + std::to_string(entries[i].size) +
                             " bytes of data";
            return Outcome::ArchiveDamaged;
        }
        const DirectoryRecord& record = records[i];
        entries[i].data = {record.dataOffset, record.compressedSize, record.crc, record.method,
                           record.flags};
        entries[i].emptyLzma =
            records[i].method == kLzmaMethod && entries[i].sizeKnown && entries[i].size == 0;
        if (!entries[i].name.empty() || records[i].name.empty()) continue;
        entries[i].name = records[i].name;
        entries[i].encoding = NameEncoding::kBytes;
        rawNames[i] = true;
    }
    return Outcome::Ok;
}

Outcome ReadEntries(package::DecryptedView& view, std::vector<EntryInfo>& entries,
                    package::Failure& failure) {
    entries.clear();
    {
        ArchiveReader reader(view);
        if (Outcome result = reader.Open(false, failure); result != Outcome::Ok) return result;
        for (;;) {
            archive_entry* entry = nullptr;
            bool unconverted = false;
            ArchiveReader::Step step = reader.Next(entry, unconverted);
            if (step == ArchiveReader::Step::kEnd) break;
            if (step == ArchiveReader::Step::kFailed) return HeaderFailure(reader, failure);
            entries.push_back(InfoOf(entry));
        }
    }
    // A package's archive begins with a local file header, so it holds at least one entry;
    // libarchive takes a central directory whose first record is damaged for an empty one.
    if (entries.empty() && view.size() > 0) {
        failure.reason = "the central directory lists no entries";
        return Outcome::ArchiveDamaged;
    }
    std::vector<bool> rawNames;
    if (Outcome result = ApplyDirectoryNames(view, entries, rawNames, failure);
        result != Outcome::Ok) {
        return result;
    }
    bool anyBytes = false;
    for (std::size_t i = 0; i < entries.size(); ++i)
        anyBytes = anyBytes || (entries[i].encoding == NameEncoding::kBytes && !rawNames[i]);
    return anyBytes ? ConvertCp936Names(view, entries, rawNames, failure) : Outcome::Ok;
}

}  // namespace

Result ListEntries(package::DecryptedView& view, std::vector<EntryInfo>& entries) {
    Result result;
    result.outcome = ReadEntries(view, entries, result.failure);
    return result;
}

}  // namespace quarn::archive
