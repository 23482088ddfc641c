#include "archive/entrydata.h"

#include <optional>
#include <string>

#include "log/text.h"
#include "package/outcome.h"

namespace quarn::archive {

Outcome NextListedEntry(ArchiveReader& reader, const EntryInfo& info, package::Failure& failure) {
    archive_entry* entry = nullptr;
    ArchiveReader::Step step = reader.Next(entry);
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

bool CannotBeRead(Outcome result) {
    return result == Outcome::EncryptedEntry || result == Outcome::UnsupportedMethod;
}

ListedEntryReader::ListedEntryReader(package::RandomAccessSource& source, const ArchiveEnd* end,
                                     const std::vector<EntryInfo>& entries)
    : source_(source), end_(end), entries_(entries), reader_(source) {}

Outcome ListedEntryReader::Read(std::size_t index, const DataSink& sink,
                                package::Failure& failure) {
    const EntryInfo& info = entries_[index];
    if (EntryReader::Reads(info)) return reader_.Read(info, sink, failure);
    if (Outcome result = MoveLibarchiveTo(index, failure); result != Outcome::Ok) return result;
    return ReadEntryData(*libarchive_, info, sink, failure);
}

Outcome ListedEntryReader::MoveLibarchiveTo(std::size_t index, package::Failure& failure) {
    if (!libarchive_) {
        if (end_ != nullptr) {
            libarchive_.emplace(source_, *end_);
        } else {
            libarchive_.emplace(source_);
        }
        if (Outcome result = libarchive_->Open(failure); result != Outcome::Ok) {
            return result;
        }
    }
    for (; next_ <= index; ++next_) {
        if (Outcome result = NextListedEntry(*libarchive_, entries_[next_], failure);
            result != Outcome::Ok) {
            return result;
        }
    }
    return Outcome::Ok;
}

Outcome VerifyEntryRange(package::RandomAccessSource& source, const ArchiveEnd& end,
                         const std::vector<EntryInfo>& entries, std::size_t first, std::size_t last,
                         const std::atomic<bool>* stop, EntryReading& reading) {
    ListedEntryReader reader(source, &end, entries);
    const DataSink discard = [](const void*, std::size_t) { return Outcome::Ok; };
    for (std::size_t i = first; i < last; ++i) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return Outcome::Cancelled;
        Outcome result = reader.Read(i, discard, reading.failure);
        if (CannotBeRead(result)) {
            reading.unverified.push_back(
                {reading.failure.entry, text::PrintableText(reading.failure.reason), result});
            reading.failure = package::Failure{};
            continue;
        }
        if (result != Outcome::Ok) return result;
    }
    return Outcome::Ok;
}

Outcome VerifyEntries(package::RandomAccessSource& source, const ArchiveEnd& end,
                      const std::vector<EntryInfo>& entries, package::Failure& failure,
                      std::vector<package::UnverifiedEntry>& unverified) {
    source.ReadInOrderFromHere();
    EntryReading reading;
    Outcome result = VerifyEntryRange(source, end, entries, 0, entries.size(), nullptr, reading);
    failure = std::move(reading.failure);
    unverified = std::move(reading.unverified);
    return result;
}

}  // namespace quarn::archive
