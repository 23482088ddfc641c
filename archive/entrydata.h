#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "archive/archivereader.h"
#include "archive/entrylist.h"
#include "package/archiveverifier.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

namespace quarn::archive {

// Takes each piece of an entry's data; Outcome::Ok to go on.
using DataSink = std::function<Outcome(const void* data, std::size_t size)>;

// Streams the current entry's data to sink. libarchive checks the CRC-32 once the last piece
// has come; the byte count is checked here against the size the archive declared, and a piece
// that would exceed it is never handed on.
Outcome ReadEntryData(ArchiveReader& reader, const EntryInfo& info, const DataSink& sink,
                      package::Failure& failure);

// Moves the reader to the next of the listed entries.
Outcome NextListedEntry(ArchiveReader& reader, const EntryInfo& info, package::Failure& failure);

// Reads every listed entry whole, as an extraction would, and writes nothing. An entry that
// cannot be read (encrypted inside the ZIP, a compression method the reader lacks) is noted in
// `unverified` and passed over: that is not damage. The first entry found damaged ends the
// reading.
// `end`: where the archive's end record lies, found on another source of the same bytes.
Outcome VerifyEntries(package::RandomAccessSource& source, const ArchiveEnd& end,
                      const std::vector<EntryInfo>& entries, package::Failure& failure,
                      std::vector<package::UnverifiedEntry>& unverified);

}  // namespace quarn::archive
