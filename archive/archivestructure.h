#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/windowreader.h"
#include "package/failure.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

namespace quarn::archive {

// An archive's own structures (its end record, central directory and local headers) as their
// readers see them: bytes through one window onto the package, and damage reported in one way,
// unless the package itself could not be read, which is then what the failure says.
class ArchiveStructure {
public:
    ArchiveStructure(package::RandomAccessSource& source, package::Failure& failure)
        : source_(source), reader_(source), failure_(failure) {}

    // Exactly count bytes at offset into out; false when the archive ends first or the package
    // cannot be read.
    [[nodiscard]] bool Read(std::uint64_t offset, std::size_t count, std::string& out) {
        return reader_.Read(offset, count, out);
    }
    bool readFailed() const { return reader_.readFailed(); }
    std::uint64_t size() const { return source_.size(); }
    package::Failure& failure() { return failure_; }

    // The archive is damaged, in the entry `name` when one is given.
    Outcome Damaged(std::string reason, const std::string& name = {});

private:
    package::RandomAccessSource& source_;
    WindowReader reader_;
    package::Failure& failure_;
};

}  // namespace quarn::archive
