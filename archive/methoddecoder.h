#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/entrylist.h"
#include "archive/entryreader.h"
#include "package/failure.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"
#include "package/secret.h"

struct archive;

namespace quarn::archive {

// Decodes the data of entries packed with the methods libarchive has beside stored and deflate
// (bzip2, LZMA, XZ, Zstandard, PPMd). libarchive's ZIP reader is handed a local header written
// for the entry alone and then the entry's own bytes, nothing else of the archive: it never
// looks for the directory, so the package is read once whatever the methods inside, in the
// order the entries are asked for. What the data must come to (its CRC-32, its compressed size)
// libarchive checks in its own words; the size the archive declares is checked here, and a piece
// beyond it is never handed on.
class MethodDecoder {
public:
    explicit MethodDecoder(package::RandomAccessSource& source);
    ~MethodDecoder();
    MethodDecoder(const MethodDecoder&) = delete;
    MethodDecoder& operator=(const MethodDecoder&) = delete;

    // Whether the method is one this build of libarchive decodes.
    static bool Decodes(std::uint16_t method);

    // Outcome::ArchiveDamaged with failure naming the entry when its data is not what the headers
    // say; the source's outcome when it cannot be read.
    Outcome Read(const EntryInfo& info, const DataSink& sink, package::Failure& failure);

private:
    Outcome Decode(struct archive* reader, const EntryInfo& info, const DataSink& sink,
                   package::Failure& failure);
    Outcome FailureOf(struct archive* reader, package::Failure& failure) const;
    static long ReadCallback(struct archive*, void* self, const void** buffer);

    package::RandomAccessSource& source_;
    std::string header_;  // the entry's own local header, as libarchive is shown it
    std::uint64_t dataOffset_ = 0;
    std::uint64_t dataSize_ = 0;
    std::uint64_t position_ = 0;  // in the header and data shown
    std::size_t readSize_ = 0;
    // The entry's compressed bytes are the keys themselves: wiped when let go.
    std::vector<unsigned char, WipingAllocator<unsigned char>> buffer_;
    bool readFailed_ = false;
};

}  // namespace quarn::archive
