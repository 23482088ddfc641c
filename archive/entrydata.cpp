#include "archive/entrydata.h"

#include <string>

#include "log/text.h"
#include "package/outcome.h"

namespace quarn::archive {

Outcome NextListedEntry(ArchiveReader& reader, const EntryInfo& info, package::Failure& failure) {
    archive_entry* entry = nullptr;
    bool unconverted = false;
    ArchiveReader::Step step = reader.Next(entry, unconverted);
    if (step == ArchiveReader::Step::kEntry) return Outcome::Ok;
    failure.entry = PrintableName(info);
    if (step == ArchiveReader::Step::kEnd) {
        failure.reason = "the archive ended before this entry";
        return Outcome::ArchiveDamaged;
    }
    failure.reason = reader.FailureDetail();
    return reader.FailureResult();
}

Outcome ReadEntryData(ArchiveReader& reader, const EntryInfo& info, const DataSink& sink,
                      package::Failure& failure) {
    failure.entry = PrintableName(info);
    if (info.encrypted) {
        failure.reason = "the entry is encrypted inside the ZIP archive";
        return Outcome::EncryptedEntry;
    }
    if (info.emptyLzma) {
        // Its CRC-32 was checked to be no data's with the directory.
        failure.entry.clear();
        return Outcome::Ok;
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
            return Outcome::ArchiveDamaged;
        }
        if (Outcome result = sink(data, size); result != Outcome::Ok) return result;
    }
    if (info.sizeKnown && total != info.size) {
        failure.reason = std::to_string(total) + " bytes where the archive declares " +
                         std::to_string(info.size);
        return Outcome::ArchiveDamaged;
    }
    failure.entry.clear();
    return Outcome::Ok;
}

namespace {

bool CannotBeRead(Outcome result) {
    return result == Outcome::EncryptedEntry || result == Outcome::UnsupportedMethod;
}

}  // namespace

Outcome VerifyEntries(package::RandomAccessSource& source, const ArchiveEnd& end,
                      const std::vector<EntryInfo>& entries, package::Failure& failure,
                      std::vector<package::UnverifiedEntry>& unverified) {
    ArchiveReader reader(source, end);
    if (Outcome result = reader.Open(false, failure); result != Outcome::Ok) return result;
    const DataSink discard = [](const void*, std::size_t) { return Outcome::Ok; };
    for (const EntryInfo& info : entries) {
        if (Outcome result = NextListedEntry(reader, info, failure); result != Outcome::Ok) {
            return result;
        }
        Outcome result = ReadEntryData(reader, info, discard, failure);
        if (CannotBeRead(result)) {
            unverified.push_back({failure.entry, text::PrintableText(failure.reason), result});
            failure = package::Failure{};
            continue;
        }
        if (result != Outcome::Ok) return result;
    }
    return Outcome::Ok;
}

}  // namespace quarn::archive
