#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "archive/archivereader.h"
#include "archive/entrylist.h"
#include "archive/entryreader.h"
#include "package/archiveverifier.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

namespace quarn::archive {

// Streams the current entry's data to sink. libarchive checks the CRC-32 once the last piece
// has come; the byte count is checked here against the size the archive declared, and a piece
// that would exceed it is never handed on.
Outcome ReadEntryData(ArchiveReader& reader, const EntryInfo& info, const DataSink& sink,
                      package::Failure& failure);

// An entry that cannot be read (encrypted inside the ZIP, a method the reader lacks): no damage,
// and no reason not to read the entries after it.
bool CannotBeRead(Outcome result);

// Moves the reader to the next of the listed entries.
Outcome NextListedEntry(ArchiveReader& reader, const EntryInfo& info, package::Failure& failure);

// Reads listed entries' data by the fastest way that can: most straight from where the headers
// place it (EntryReader), the rest through libarchive, opened only when one comes and moved on
// from entry to entry, so entries are asked for in the listing's order. `end`, when known, is
// where the archive's end record lies (see ArchiveReader).
class ListedEntryReader {
public:
    ListedEntryReader(package::RandomAccessSource& source, const ArchiveEnd* end,
                      const std::vector<EntryInfo>& entries);

    Outcome Read(std::size_t index, const DataSink& sink, package::Failure& failure);

private:
    Outcome MoveLibarchiveTo(std::size_t index, package::Failure& failure);

    package::RandomAccessSource& source_;
    const ArchiveEnd* end_;
    const std::vector<EntryInfo>& entries_;
    EntryReader reader_;
    std::optional<ArchiveReader> libarchive_;
    std::size_t next_ = 0;  // the entry libarchive's next header is
};

// What reading entries whole found beside damage: the entries that could not be read (encrypted
// inside the ZIP, a compression method the reader lacks), which is not damage.
struct EntryReading {
    package::Failure failure;
    std::vector<package::UnverifiedEntry> unverified;
};

// Reads the listed entries [first, last) whole, as an extraction would, and writes nothing. An
// entry that cannot be read is noted and passed over; the first entry found damaged ends the
// reading, and so does `stop` once set. `end`: where the archive's end record lies, found on
// another source of the same bytes. A source of its own per call: calls may run side by side.
Outcome VerifyEntryRange(package::RandomAccessSource& source, const ArchiveEnd& end,
                         const std::vector<EntryInfo>& entries, std::size_t first, std::size_t last,
                         const std::atomic<bool>* stop, EntryReading& reading);

// Every listed entry, in order, on one source.
Outcome VerifyEntries(package::RandomAccessSource& source, const ArchiveEnd& end,
                      const std::vector<EntryInfo>& entries, package::Failure& failure,
                      std::vector<package::UnverifiedEntry>& unverified);

}  // namespace quarn::archive
