#pragma once

#include <cstdint>
#include <string>

#include "package/failure.h"

// Result codes of reading the archive inside a package, after the package itself opened. They
// continue the job's codes, so one number tells any outcome.
enum ZipResult : std::int32_t {
    ZIP_ERR_DAMAGED = 164,             // structure, CRC-32 or size not as declared
    ZIP_ERR_ENCRYPTED_ENTRY = 165,     // an entry is encrypted inside the ZIP
    ZIP_ERR_UNSUPPORTED_METHOD = 166,  // an entry's compression method cannot be read
    ZIP_ERR_UNSAFE_ENTRY = 167,        // extraction refused: the entry would leave or bend DIR
    ZIP_ERR_EXISTS = 168,              // extraction refused: a file is there and may not go
};

namespace quarn::archive {

// The status text for one of the codes above; empty for any other.
const char* ZipStatusText(int result);

// The status text for any result, of the archive or of the job, as every front end shows it.
std::string StatusText(int result);

}  // namespace quarn::archive
