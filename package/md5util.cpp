/*
 * Computes MD5 digests through OpenSSL's EVP interface. CalcStr and CalcData settle how many bytes
 * count, pass them to Digest and log a failure before returning its outcome; Digest itself logs
 * nothing.
 */
#include "package/md5util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "log/writelog.h"
#include "package/cryptofaults.h"
#include "package/outcome.h"

namespace {

struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// A digest context ready for MD5, or none when the library refuses one.
MdContext NewMd5Context() {
    if (quarn::package::faults::DigestSetUpRefused()) return nullptr;
    MdContext context(EVP_MD_CTX_new());
    // A context that cannot be set up is freed here, so a non-null result is ready for data and
    // null becomes Md5InitFailed in Digest.
    if (context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) context.reset();
    return context;
}

const char* FailureText(quarn::Outcome result) {
    return result == quarn::Outcome::Md5InitFailed ? "MD5 library init failed!\n"
                                                   : "MD5 digest failed!\n";
}

}  // namespace

quarn::Outcome CMD5Util::Digest(const void* data, std::size_t length, unsigned char digest[16]) {
    MdContext context = NewMd5Context();
    if (!context) return quarn::Outcome::Md5InitFailed;
    unsigned int size = 0;
    if (EVP_DigestUpdate(context.get(), data, length) != 1 ||
        quarn::package::faults::DigestRefused() ||
        EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size != kDigestLength) {
        // What the library left there is no digest, and may be part of one.
        OPENSSL_cleanse(digest, kDigestLength);
        return quarn::Outcome::Md5Failed;
    }
    return quarn::Outcome::Ok;
}

quarn::Outcome CMD5Util::CalcStr(std::string_view text, unsigned char digest[16]) {
    // For the five bytes "ab\0cd" the length is 2; without a zero byte the whole view is hashed.
    std::size_t length = text.find('\0');
    if (length == std::string_view::npos) length = text.size();
    quarn::Outcome result = Digest(text.data(), length, digest);
    if (result != quarn::Outcome::Ok) QUARN_LOG(Error, "%s", FailureText(result));
    return result;
}

quarn::Outcome CMD5Util::CalcData(const void* data, int length, unsigned char digest[16]) {
    // Cast directly, a negative length would become a huge size_t; it counts as 0 instead and
    // gives the digest of no bytes.
    quarn::Outcome result = Digest(data, length > 0 ? static_cast<std::size_t>(length) : 0, digest);
    if (result != quarn::Outcome::Ok) QUARN_LOG(Error, "%s", FailureText(result));
    return result;
}
