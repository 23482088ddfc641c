#pragma once

#include <cstdint>

// Result codes a job stores in DecryptRequest::nResult; each front end turns them into its text.
enum DecryptResult : std::int32_t {
    DECRYPT_OK = 0,
    DECRYPT_ERR_OPEN = 1,
    DECRYPT_ERR_NOMEM = 2,
    DECRYPT_ERR_MD5_INIT = 64,
    DECRYPT_ERR_MD5_CALC = 65,
    // The crypto library failed at AES: it refused the key set-up or a decryption.
    DECRYPT_ERR_AES = 66,
    DECRYPT_ERR_BAD_HEADER = 160,
    DECRYPT_ERR_BAD_PACKAGE = 161,
    DECRYPT_ERR_PASSWORD = 163,
    // A job stopped before its end; deliberately outside every status text.
    DECRYPT_CANCELLED = -1,
};
