/*
 * Decrypts AES-128-CBC through one OpenSSL context, which set-up drops if any step of it fails.
 * Init creates it, Rechain restarts it from another IV under the same key, and Decrypt carries the
 * chain from call to call.
 */
#include "package/cbcdecryptor.h"

#include <climits>

#include "package/cryptofaults.h"
#include "package/outcome.h"

namespace quarn::package {

Outcome CbcDecryptor::Init(const unsigned char key[16], const unsigned char iv[16]) {
    context_.reset();
    if (faults::CipherSetUpRefused()) return Outcome::AesFailed;
    context_.reset(EVP_CIPHER_CTX_new());
    if (!context_ || EVP_DecryptInit_ex(context_.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(context_.get(), 0) != 1) {
        context_.reset();
        return Outcome::AesFailed;
    }
    return Outcome::Ok;
}

Outcome CbcDecryptor::Rechain(const unsigned char iv[16]) {
    if (!context_) return Outcome::AesFailed;
    // Null cipher and key arguments keep the ones already in the context, so only the IV changes.
    if (faults::CipherSetUpRefused() ||
        EVP_DecryptInit_ex(context_.get(), nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(context_.get(), 0) != 1) {
        context_.reset();
        return Outcome::AesFailed;
    }
    return Outcome::Ok;
}

bool CbcDecryptor::Decrypt(const unsigned char* in, unsigned char* out, std::size_t length) {
    if (!context_) return false;
    // EVP takes int lengths; callers pass buffer-sized pieces, but stay safe for any size.
    constexpr std::size_t kMaxPiece = (INT_MAX / 16) * 16;
    while (length > 0) {
        std::size_t piece = length < kMaxPiece ? length : kMaxPiece;
        int produced = 0;
        // With padding off, whole blocks come out in full. A length of 20 would produce 16 bytes
        // and return false, with out already written.
        if (EVP_DecryptUpdate(context_.get(), out, &produced, in, static_cast<int>(piece)) != 1 ||
            produced != static_cast<int>(piece)) {
            return false;
        }
        in += piece;
        out += piece;
        length -= piece;
    }
    return true;
}

}  // namespace quarn::package
