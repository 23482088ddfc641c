#pragma once

#include <cstddef>
#include <cstdint>

#include "package/failure.h"
#include "package/outcome.h"

namespace quarn::package {

// An archive's bytes, readable at any offset: the decrypted view of a package, or the archive a
// job is writing while it is written.
class RandomAccessSource {
public:
    virtual ~RandomAccessSource() = default;

    virtual std::uint64_t size() const = 0;
    // Up to count bytes from offset (fewer only at the end); -1 when they cannot be had, with
    // readResult() and failure() saying why.
    virtual std::int64_t ReadAt(std::uint64_t offset, unsigned char* out, std::size_t count) = 0;
    // As ReadAt, but a source that holds the bytes in memory may lend them where they lie
    // instead of copying: `data` points at the bytes given, in `out` or in the source's own
    // memory (and then nothing is written to `out`), and stays valid until the next read.
    virtual std::int64_t ReadInPlace(std::uint64_t offset, unsigned char* out, std::size_t count,
                                     const unsigned char*& data) {
        data = out;
        return ReadAt(offset, out, count);
    }
    // The reader goes through the archive in order from here on, each byte once: a source that
    // holds only a window of the archive may let go of what lies behind the reads.
    virtual void ReadInOrderFromHere() {}
    virtual Outcome readResult() const = 0;
    virtual const Failure& failure() const = 0;
};

}  // namespace quarn::package
