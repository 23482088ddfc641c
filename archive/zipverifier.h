#pragma once

#include <cstddef>

#include "package/archiveverifier.h"
#include "package/decryptedview.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

namespace quarn::archive {

// What check reports and decrypt waits for before it puts an archive in place: the archive's
// structure (its directory and every local header, read from `listing`) and every entry's bytes,
// their CRC-32 and size (read from `data`, which gives the same bytes). An entry that cannot be
// read is listed in the verdict, not counted as damage.
[[nodiscard]] package::ArchiveVerdict VerifyArchive(package::DecryptedView& listing,
                                                    package::RandomAccessSource& data);

// check's reading of a package's archive: every entry must be verified, so the first that could
// not be read is the outcome (Outcome::EncryptedEntry, Outcome::UnsupportedMethod) unless damage
// was found; the failure names the entry. The entries are read on up to `threads` workers, each
// on a view of its own; the outcome is the same whatever their number, 1 reading everything on
// the caller's thread.
Result VerifyEveryEntry(package::DecryptedView& view, std::size_t threads);

// The verifier a decryption job runs beside its writing.
class ZipVerifier : public package::ArchiveVerifier {
protected:
    package::ArchiveVerdict Verify(package::DecryptedView& listing,
                                   package::RandomAccessSource& data) override {
        return VerifyArchive(listing, data);
    }
};

}  // namespace quarn::archive
