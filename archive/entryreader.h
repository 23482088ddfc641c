#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "archive/entrylist.h"
#include "package/failure.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"
#include "package/secret.h"

namespace quarn::archive {

// Takes each piece of an entry's data; Outcome::Ok to go on.
using DataSink = std::function<Outcome(const void* data, std::size_t size)>;

// Reads the data of stored and deflated entries, nearly all there are, straight from the
// archive's bytes where the headers place it: nothing is read but the entry itself, so entries
// can be read in any order and on several threads, each reader on a source of its own. On the
// way the data must end where its compressed size says and come to the size and CRC-32 the
// central directory gives (which, as for every careful reader, holds over a data descriptor); a
// piece beyond the declared size is never handed on.
class EntryReader {
public:
    explicit EntryReader(package::RandomAccessSource& source);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Whether Read takes this entry: stored and deflated ones that are not encrypted.
    static bool Reads(const EntryInfo& info);

    // Outcome::ArchiveDamaged with failure naming the entry when its data is not what the
    // headers say; the source's outcome when it cannot be read.
    Outcome Read(const EntryInfo& info, const DataSink& sink, package::Failure& failure);

    // Nothing past `end` is read ahead for small entries: a reader given a run of entries knows
    // where the run's data ends, and the bytes beyond it are other readers' to decrypt.
    void LimitReadAhead(std::uint64_t end) { readAheadEnd_ = end; }

private:
    struct Bytes {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
    };
    class Check;

    Outcome ReadStored(const EntryInfo& info, Check& check);
    Outcome ReadDeflated(const EntryInfo& info, Check& check);
    // Up to `limit` archive bytes from offset, lent where they lie; size 0 when the archive ends.
    Outcome Fetch(std::uint64_t offset, std::uint64_t limit, Bytes& bytes, Check& check);
    Outcome FetchSmall(std::uint64_t offset, std::size_t count, Bytes& bytes, Check& check);

    package::RandomAccessSource& source_;
    z_stream inflater_{};
    bool inflaterReady_ = false;
    // The archive's bytes and the inflated data are the keys themselves: wiped when let go.
    WipedBuffer in_;
    WipedBuffer window_;  // zlib's, and the inflated data as it is handed on
    // What of the archive in_ holds, for small entries.
    std::uint64_t windowStart_ = 0;
    std::size_t windowSize_ = 0;
    std::uint64_t readAheadEnd_ = UINT64_MAX;
};

}  // namespace quarn::archive
