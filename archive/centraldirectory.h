#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "package/failure.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

namespace quarn::archive {

// One entry as the archive's central directory records it, its name as raw bytes.
struct DirectoryRecord {
    std::string name;
    bool utf8Flag = false;  // general purpose bit 11: the name is UTF-8
    std::uint64_t localHeaderOffset = 0;
    // The file type bits (S_IFMT) of the Unix mode an entry made on Unix stores; 0 otherwise.
    unsigned unixType = 0;
    std::uint16_t method = 0;  // the compression method
    bool dosFolder = false;    // the MS-DOS attribute of a folder
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    // The host system of "version made by" and the external attributes, which together say
    // what the entry is and its permissions.
    std::uint8_t madeBy = 0;
    std::uint32_t externalAttributes = 0;
    // Where the entry's data begins, past its local header, and whether that header announces
    // a data descriptor after the data; set once that header is checked.
    std::uint64_t dataOffset = 0;
    bool localDescriptor = false;
    // The name the entry's headers mean (its Unicode Path field where one holds), as bytes.
    std::string meantName;
    // What the local header gives beside: its flags (the compression options among them), its
    // MS-DOS time and date (time in the low half), and a Unix time its extra fields give
    // (extended timestamp or the old Info-ZIP Unix field, the last one standing), the time
    // readers take over the MS-DOS one.
    std::uint16_t localFlags = 0;
    std::uint32_t localDosTime = 0;
    std::int64_t localUnixTime = 0;
    bool localUnixTimeKnown = false;
};

// The compression method of LZMA, as Python's zipfile and 7-Zip write it.
inline constexpr std::uint16_t kLzmaMethod = 14;

// Threads a reading may share its work with: run(work) calls work on up to `count` threads at
// once, the caller's among them, each with a source of its own onto the same archive, and returns
// once every call has. It may make fewer calls, down to the one on the caller's own source, when
// no thread or no further source can be had.
struct ReadingLanes {
    std::size_t count = 1;
    std::function<void(const std::function<void(package::RandomAccessSource&)>& work)> run;
    // Entries a lane checks at a time; fewer than two stretches are checked on the caller alone.
    std::size_t stretch = 128;
    // The bytes of archive per entry from which lanes pay: where each local header takes a read
    // of its own. Small entries' headers come through one window dozens at a time, and a lane
    // starting a stretch would read more of the package than it saves.
    std::uint64_t apart = 16 * 1024;
};

// What is done with the records of a central directory: counted is told how many there are once
// all are read; each is then given them one by one (index from 0), each record only for the
// length of the call, so that a directory of many entries is never held whole. Damage that each
// finds in an entry is told in `failure`.
//
// With lanes, the local headers are checked on several threads, a stretch of entries at a time,
// and each is called from all of them: at once (never twice at once for one index), in no
// order, and for entries after a failure too. The outcome and the failure are still those of
// the visit in order.
struct DirectoryVisitor {
    std::function<Outcome(std::size_t count)> counted;
    std::function<Outcome(std::size_t index, const DirectoryRecord& record,
                          package::Failure& failure)>
        each;
    ReadingLanes lanes;
};

// The rules of an archive's structure are the verdict careful readers give (unzip -t, Python's
// zipfile, bsdtar): an archive all three read whole is whole. A rule stricter than all three
// stands only on evidence that bytes are missing or changed, and each such rule is named, with
// its evidence, here and among the differential corpus's allowed disagreements:
// - the two headers of an entry contradict each other (its name as each means it, its method,
//   its CRC-32 or a size the local header states): a field was changed in one of them, and a
//   reader of the other header would extract something else;
// - an empty entry declares the CRC-32 of some data: a checksum that its data cannot have;
// - a folder by its attributes declares data: a size that its kind cannot have;
// - the end record's comment is shorter than its length says: the package was cut short there;
// - the end record, or the ZIP64 end record, contradicts itself (another disk, or this disk's
//   entries not all of them): a count changed.
// Reads every record of the central directory and gives them to the visitor in the order the
// ZIP reader meets the entries (by the offset of their local headers), each once checked against
// its local header: the
// name (as both headers mean it, a Unicode Path field included), the compression method, and,
// where the local header states them, the CRC-32 and sizes. Headers that disagree make the
// archive mean different things to different tools (the listing shows one file, an extractor
// writes another): that is a damaged archive, Outcome::ArchiveDamaged, with failure naming the
// entry.
// A visitor's failure stops the reading, and is the outcome.
Outcome ReadCentralDirectory(package::RandomAccessSource& source, const DirectoryVisitor& visitor,
                             package::Failure& failure);

}  // namespace quarn::archive
