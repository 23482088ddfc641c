/*
 * Works out in one pass what a package must yield, as a yardstick for tests. ModelDecrypt checks
 * the header and the payload's shape, then tries the password as given and, if it holds non-ASCII
 * bytes, its CP936 form. Each try goes through Cbc, which derives key and vector anew from the
 * password and the salt. ModelPackage runs the same derivation the other way, so a package of
 * whole blocks built here decrypts here under the same bytes.
 */
#include "tests/support/packagemodel.h"

#include <iconv.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

namespace quarn::testsupport {
namespace {

constexpr int kOk = 0, kBadHeader = 160, kBadPackage = 161, kWrongPassword = 163;
constexpr std::size_t kHeader = 16, kChunk = 1024;

// Returns the 16 raw digest bytes, not hex text, so that Cbc can use a result directly as an
// AES-128 key or vector.
std::string Md5(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), size);
}

// AES-128-CBC without padding over whole blocks, in one call.
std::string Cbc(bool encrypt, std::string_view password, std::string_view salt,
                std::string_view blocks) {
    std::string d = Md5(password);
    std::string key = Md5(d + std::string(salt));
    std::string iv = Md5(key + d + std::string(salt));
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                      reinterpret_cast<const unsigned char*>(key.data()),
                      reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0);
    // With padding on, OpenSSL would hold back the last block when decrypting. Off, the single
    // update hands out every whole block, and no final call is needed.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    std::string out(blocks.size(), '\0');
    int produced = 0;
    EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &produced,
                     reinterpret_cast<const unsigned char*>(blocks.data()),
                     static_cast<int>(blocks.size()));
    return out;
}

std::optional<std::string> Cp936(std::string_view utf8) {
    iconv_t converter = iconv_open("CP936", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string input(utf8);
    // The buffer grows with the input, so one iconv call is enough; what it leaves unused is cut
    // off below.
    std::string output(utf8.size() * 2 + 4, '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t inLeft = input.size(), outLeft = output.size();
    std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    output.resize(output.size() - outLeft);
    return output;
}

bool HasNonAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

}  // namespace

ModelOutcome ModelDecrypt(std::string_view package, std::string_view password) {
    // The explicit length keeps the four zero bytes, at which a plain C string would end.
    static const std::string kMagic("QRN3\0\0\0\0", 8);
    if (package.size() < kHeader || package.substr(0, 8) != kMagic) return {kBadHeader, {}};
    std::string_view salt = package.substr(8, 8);
    std::string_view payload = package.substr(kHeader);
    // No payload is no archive, whatever the password.
    if (payload.empty() || payload.size() % 16 != 0) return {kBadPackage, {}};

    std::vector<std::string> candidates{std::string(password)};
    if (HasNonAscii(password)) {
        std::optional<std::string> cp936 = Cp936(password);
        if (cp936 && *cp936 != password) candidates.push_back(*cp936);
    }
    for (const std::string& candidate : candidates) {
        // The password is a zero-terminated string: a zero byte ends it.
        std::string_view digested(candidate.c_str());
        std::string plain = Cbc(false, digested, salt, payload);
        if (plain.compare(0, 4, "PK\x03\x04", 4) != 0) continue;
        // The padding may not reach back beyond the last chunk. A payload of 2,064 bytes ends in a
        // chunk of 16, so a last byte of 17 is refused; one of 2,048 ends in a full chunk of
        // 1,024, so every byte value passes. Zero passes too and removes nothing.
        std::size_t finalChunk = payload.size() % kChunk == 0 ? kChunk : payload.size() % kChunk;
        std::size_t padding = static_cast<unsigned char>(plain.back());
        // The signature has already settled which password is right, so bad padding ends the
        // search instead of trying the next candidate.
        if (padding > finalChunk) return {kBadPackage, {}};
        plain.resize(plain.size() - padding);
        return {kOk, std::move(plain)};
    }
    return {kWrongPassword, {}};
}

std::string ModelPackage(std::string_view password, std::string_view salt,
                         std::string_view plaintext) {
    // A plaintext of 37 bytes has 32 encrypted and 5 appended raw, which ModelDecrypt answers with
    // kBadPackage because 37 is no multiple of 16.
    std::size_t whole = plaintext.size() / 16 * 16;
    return std::string("QRN3\0\0\0\0", 8) + std::string(salt) +
           Cbc(true, password, salt, plaintext.substr(0, whole)) +
           std::string(plaintext.substr(whole));
}

}  // namespace quarn::testsupport
