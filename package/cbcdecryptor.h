#pragma once

#include "package/outcome.h"

#include <openssl/evp.h>

#include <cstddef>
#include <memory>

namespace quarn::package {

// What a failure of the library at each step says.
inline constexpr char kCipherSetUpFailed[] =
    "The crypto library refused to set up AES-128-CBC decryption with the derived key.";
inline constexpr char kCipherFailed[] = "The crypto library failed to decrypt AES-128-CBC blocks.";
// The diagnostic log's line for a refused key set-up, in the words the job has always used.
inline constexpr char kCipherSetUpLogLine[] = "AES_set_decrypt_key() failed.";

// One AES-128-CBC stream without padding: successive Decrypt calls chain on, as one stream.
// The library wipes the key schedule when the context is freed.
class CbcDecryptor {
public:
    // 0, or Outcome::AesFailed when the library refuses the key set-up.
    Outcome Init(const unsigned char key[16], const unsigned char iv[16]);
    // Another chain under the key Init set, from `iv`: the key schedule and the library's
    // look-up of the cipher are not made again, which a reader of many short spans would pay
    // for each span. Outcome::AesFailed before Init, or when the library refuses.
    Outcome Rechain(const unsigned char iv[16]);
    // Init succeeded and nothing failed since.
    bool keyed() const { return context_ != nullptr; }
    // length must be a multiple of 16; in and out may be the same buffer. False when the library
    // refused (no context, or its update failed): out is then not the plaintext.
    [[nodiscard]] bool Decrypt(const unsigned char* in, unsigned char* out, std::size_t length);

private:
    struct Free {
        void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> context_;
};

}  // namespace quarn::package
