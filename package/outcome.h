#pragma once

#include <cstdint>

#include "package/failure.h"

namespace quarn {

// How a job or a command ended, one value for any outcome: the package's own steps first, then
// reading the archive it carries. The numbers are what quarn-cli exits with and what the log
// and the manual pages name, so they never change. Ignoring one does not compile.
enum class [[nodiscard]] Outcome : std::int32_t{
    Ok = 0,
    OpenFailed = 1,
    OutOfMemory = 2,
    Md5InitFailed = 64,
    Md5Failed = 65,
    // The crypto library failed at AES: it refused the key set-up or a decryption.
    AesFailed = 66,
    BadHeader = 160,
    BadPackage = 161,
    WrongPassword = 163,
    ArchiveDamaged = 164,     // structure, CRC-32 or size not as declared
    EncryptedEntry = 165,     // an entry is encrypted inside the ZIP
    UnsupportedMethod = 166,  // an entry's compression method cannot be read
    UnsafeEntry = 167,        // extraction refused: the entry would leave or bend DIR
    OutputExists = 168,       // extraction refused: a file is there and may not go
    NoMatch = 169,            // a name or pattern asked for takes no entry of the archive
    EntryRefused = 170,       // cat: a folder, a link, or more than it holds in memory
    // A job stopped before its end; deliberately outside every status text.
    Cancelled = -1,
};

// The number an outcome is known by.
constexpr int CodeOf(Outcome outcome) {
    return static_cast<int>(outcome);
}

// An outcome with the failure that explains it: what a whole job or command gives back.
struct [[nodiscard]] Result {
    Outcome outcome = Outcome::Ok;
    package::Failure failure;

    bool ok() const { return outcome == Outcome::Ok; }
};

}  // namespace quarn
