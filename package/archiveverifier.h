#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "package/decryptedview.h"
#include "package/failure.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

namespace quarn::package {

// An entry whose bytes could not be judged: not damage, only unknown.
struct UnverifiedEntry {
    std::string name;              // printable, as the reason
    std::string reason;            // why it could not be read
    Outcome result = Outcome::Ok;  // what a reader of the entry gets
};

// What reading a whole archive found.
struct ArchiveVerdict {
    // 0 when every entry that could be judged is whole; otherwise why not: the archive is
    // damaged (damaged set, failure naming the entry and why), or it could not be read at all
    // (out of memory, the package unreadable, a stop).
    Outcome result = Outcome::Ok;
    bool damaged = false;
    Failure failure;
    std::size_t entries = 0;
    std::vector<UnverifiedEntry> unverified;
};

// "a.key (why), b.key (why) and 3 more": the entries that went unverified, for one line.
std::string DescribeUnverified(const std::vector<UnverifiedEntry>& entries);

// Judges the archive a job writes before the job puts it in place. It comes from where the
// archive format is understood; the job runs it on a thread of its own beside the writing.
class ArchiveVerifier {
public:
    virtual ~ArchiveVerifier() = default;

    // Reads the archive's directory and headers from `listing` (the package's view) and every
    // entry's bytes from `data`, best read in the order they lie; both give the same bytes.
    void Run(DecryptedView& listing, RandomAccessSource& data) { verdict_ = Verify(listing, data); }
    // What the last run found.
    const ArchiveVerdict& verdict() const { return verdict_; }

protected:
    virtual ArchiveVerdict Verify(DecryptedView& listing, RandomAccessSource& data) = 0;

private:
    ArchiveVerdict verdict_;
};

}  // namespace quarn::package
