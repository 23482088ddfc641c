#pragma once

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archiveend.h"
#include "archive/entrylist.h"
#include "archive/entryreader.h"
#include "package/failure.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"
#include "package/secret.h"
#include "platform/fileio.h"

struct archive;
struct archive_entry;

namespace quarn::testsupport {

// Names come out of libarchive in the thread's locale; this makes it UTF-8 for as long as an
// archive is read, whatever locale the process runs in.
class Utf8ThreadLocale {
public:
    Utf8ThreadLocale();
    ~Utf8ThreadLocale();
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_;
};

// libarchive's whole ZIP reader over an archive's bytes, as bsdtar reads an archive: it seeks to
// the central directory and on to each entry. Our own reading of archives is held against it.
class LibarchiveReader {
public:
    explicit LibarchiveReader(package::RandomAccessSource& source);
    ~LibarchiveReader();
    LibarchiveReader(const LibarchiveReader&) = delete;
    LibarchiveReader& operator=(const LibarchiveReader&) = delete;

    // Names without the UTF-8 flag come as their bytes. On failure, failure says why.
    Outcome Open(package::Failure& failure);

    enum class Step { kEntry, kEnd, kFailed };
    // The next entry's header.
    Step Next(archive_entry*& entry);

    // The current entry's data, piece by piece: bytes given (its CRC-32 is checked when the
    // last piece has come), 0 at its end, -1 on failure.
    std::int64_t ReadData(const void*& data, std::size_t& size);

    // Whether the last failure was the source's, not libarchive's judgement of the archive.
    bool readFailed() const { return readFailed_; }

    // The outcome and the reason for the last failure of Open, Next or ReadData.
    Outcome FailureResult() const;
    std::string FailureDetail() const;

private:
    Outcome ShowArchiveUpToItsEnd(package::Failure& failure);
    // The bytes read at start into buffer_, with the end record's comment length as none.
    const unsigned char* HideCommentLength(std::uint64_t start, std::size_t size);
    static long ReadCallback(struct archive*, void* self, const void** buffer);
    static std::int64_t SeekCallback(struct archive*, void* self, std::int64_t offset, int whence);
    static std::int64_t SkipCallback(struct archive*, void* self, std::int64_t request);

    Utf8ThreadLocale locale_;  // first, so it outlives the archive object
    package::RandomAccessSource& source_;
    struct archive* archive_ = nullptr;
    std::uint64_t position_ = 0;
    // How much the next read asks for: little after a seek (to an entry's header, as a rule),
    // doubling as reading goes on from there, so that a look at a header does not read and
    // decrypt the entry's data behind it.
    std::size_t readSize_ = 0;
    std::vector<unsigned char, WipingAllocator<unsigned char>> buffer_;
    bool readFailed_ = false;
    // What libarchive is shown: the archive up to the end of its end record.
    std::uint64_t visibleSize_ = 0;
    std::uint64_t commentLengthAt_ = 0;  // 0: no comment to hide
};

// Moves the reader to its next entry, the listed `info`.
Outcome NextListedEntry(LibarchiveReader& reader, const archive::EntryInfo& info,
                        package::Failure& failure);

// Streams the current entry's data to sink: libarchive checks the CRC-32 once the last piece
// has come; the byte count is checked here against the size the archive declared.
Outcome ReadEntryData(LibarchiveReader& reader, const archive::EntryInfo& info,
                      const archive::DataSink& sink, package::Failure& failure);

// Every entry's header as libarchive gives it: its name in libarchive's reading (UTF-8, or its
// bytes), type, size, time, mode and whether it is encrypted. The data extents are not set.
Result ListWithLibarchive(package::RandomAccessSource& source,
                          std::vector<archive::EntryInfo>& entries);

}  // namespace quarn::testsupport
