#include "archive/entrydata.h"

#include <string>

#include "package/resultcodes.h"

namespace quarn::archive {

int NextListedEntry(ArchiveReader& reader, const EntryInfo& info, package::Failure& failure) {
    archive_entry* entry = nullptr;
    bool unconverted = false;
    ArchiveReader::Step step = reader.Next(entry, unconverted);
    if (step == ArchiveReader::Step::kEntry) return DECRYPT_OK;
    failure.entry = PrintableName(info);
    if (step == ArchiveReader::Step::kEnd) {
        failure.reason = "the archive ended before this entry";
        return ZIP_ERR_DAMAGED;
    }
    failure.reason = reader.FailureDetail();
    return reader.FailureResult();
}

int ReadEntryData(ArchiveReader& reader, const EntryInfo& info, const DataSink& sink,
                  package::Failure& failure) {
    failure.entry = PrintableName(info);
    if (info.encrypted) {
        failure.reason = "the entry is encrypted inside the ZIP archive";
        return ZIP_ERR_ENCRYPTED_ENTRY;
    }
    if (info.emptyLzma) {
        // Its CRC-32 was checked to be no data's with the directory.
        failure.entry.clear();
        return DECRYPT_OK;
    }
    std::uint64_t total = 0;
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        std::int64_t got = reader.ReadData(data, size);
        if (got == 0) break;
        if (got < 0) {
            failure.reason = reader.FailureDetail();
            return reader.FailureResult();
        }
        total += size;
        if (info.sizeKnown && total > info.size) {
            failure.reason =
                "more data than the " + std::to_string(info.size) + " bytes the archive declares";
            return ZIP_ERR_DAMAGED;
        }
        if (int result = sink(data, size); result != DECRYPT_OK) return result;
    }
    if (info.sizeKnown && total != info.size) {
        failure.reason = std::to_string(total) + " bytes where the archive declares " +
                         std::to_string(info.size);
        return ZIP_ERR_DAMAGED;
    }
    failure.entry.clear();
    return DECRYPT_OK;
}

namespace {

bool CannotBeRead(int result) {
    return result == ZIP_ERR_ENCRYPTED_ENTRY || result == ZIP_ERR_UNSUPPORTED_METHOD;
}

}  // namespace

int VerifyEntries(package::RandomAccessSource& source, const ArchiveEnd& end,
                  const std::vector<EntryInfo>& entries, package::Failure& failure,
                  std::vector<package::UnverifiedEntry>& unverified) {
    ArchiveReader reader(source, end);
    if (int result = reader.Open(false, failure); result != DECRYPT_OK) return result;
    const DataSink discard = [](const void*, std::size_t) { return static_cast<int>(DECRYPT_OK); };
    for (const EntryInfo& info : entries) {
        if (int result = NextListedEntry(reader, info, failure); result != DECRYPT_OK) {
            return result;
        }
        int result = ReadEntryData(reader, info, discard, failure);
        if (CannotBeRead(result)) {
            unverified.push_back({failure.entry, PrintableText(failure.reason), result});
            failure = package::Failure{};
            continue;
        }
        if (result != DECRYPT_OK) return result;
    }
    return DECRYPT_OK;
}

}  // namespace quarn::archive
