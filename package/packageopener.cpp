#include "package/packageopener.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "log/writelog.h"
#include "package/packageformat.h"
#include "package/passwordencoding.h"
#include "package/resultcodes.h"

namespace quarn::package {
namespace {

using platform::FileError;

// The password bytes to try, in order: as given, then (for non-ASCII passwords) the bytes a
// Chinese Windows system would have used.
struct PasswordCandidate {
    SecretString bytes;
    const char* encoding;
};

std::vector<PasswordCandidate> PasswordCandidates(std::string_view password) {
    std::vector<PasswordCandidate> candidates;
    candidates.push_back({SecretString(password), "UTF-8"});
    if (HasNonAscii(password)) {
        SecretString cp936;
        if (ToCodePage936(password, cp936) && cp936.view() != password) {
            candidates.push_back({std::move(cp936), "CP936"});
        }
    }
    return candidates;
}

bool StartsWithZipSignature(const unsigned char* plain) {
    return std::memcmp(plain, kZipSignature.data(), kZipSignature.size()) == 0;
}

// What a failed MD5 step says: the library lacks MD5, or failed while computing `what`.
std::string DigestFailure(int result, const char* what) {
    return Printf(result == DECRYPT_ERR_MD5_INIT
                      ? "The crypto library offers no MD5, needed to compute %s."
                      : "The crypto library failed while computing %s with MD5.",
                  what);
}

}  // namespace

std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(static_cast<std::size_t>(needed > 0 ? needed : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.pop_back();
    return text;
}

int PackageOpener::Open(const std::string& path) {
    failure_ = Failure{};
    failure_.file = path;
    if (int result = OpenAndDerive(path); result != DECRYPT_OK) return result;
    if (int result = FindOpeningPassword(); result != DECRYPT_OK) return result;
    // Two block reads find a damaged padding before gigabytes are decrypted for nothing.
    return ReadFinalPadding();
}

int PackageOpener::Fail(int result, const std::string& text) {
    Log(log::Level::Error, text);
    failure_.reason = text;
    failure_.file = package_.path();
    return result;
}

int PackageOpener::OpenAndDerive(const std::string& path) {
    FileError error;
    if (!package_.Open(path, error)) {
        const std::string text = "Couldn't open package file: " + error.Describe();
        Log(log::Level::Error, text);
        failure_.SetFileStep(text, error);
        return DECRYPT_ERR_OPEN;
    }
    if (package_.unlocked()) {
        Log(log::Level::Warning, "The file system of " + path +
                                     " has no locks: the package is read "
                                     "without one.");
    }
    if (int result = CheckMagic(); result != DECRYPT_OK) return result;
    // The password digest comes before the salt is read, as packages have always been read.
    if (int result = ComputePasswordDigest(password_, keys_); result != DECRYPT_OK) {
        return Fail(result, DigestFailure(result, "the digest of the password"));
    }
    if (int result = ReadSalt(); result != DECRYPT_OK) return result;
    return Derive();
}

int PackageOpener::CheckMagic() {
    std::array<unsigned char, kMagicSize> magic{};
    FileError error;
    std::int64_t got = package_.Read(magic.data(), magic.size(), error);
    if (got < 0) return ReadFailed(error);
    if (static_cast<std::size_t>(got) < magic.size()) {
        return Fail(DECRYPT_ERR_BAD_HEADER, "Check magic failed, The file is too small.");
    }
    if (magic != kMagic) {
        return Fail(DECRYPT_ERR_BAD_HEADER, "Check magic failed.");
    }
    return DECRYPT_OK;
}

int PackageOpener::ReadSalt() {
    FileError error;
    std::int64_t got = package_.Read(salt_.data(), salt_.size(), error);
    if (got < 0) return ReadFailed(error);
    if (static_cast<std::size_t>(got) < salt_.size()) {
        return Fail(DECRYPT_ERR_BAD_HEADER, "Read salt failed, The file is too small.");
    }
    return DECRYPT_OK;
}

// K and IV from the digest already computed, then the key schedule.
int PackageOpener::Derive() {
    DerivationStep failed = DerivationStep::kKey;
    if (int result = DeriveKeyAndIv(salt_, keys_, failed); result != DECRYPT_OK) {
        return Fail(result, DigestFailure(
                                result, failed == DerivationStep::kKey ? "the AES key" : "the IV"));
    }
    if (int result = cipher_.Init(keys_.key.data(), keys_.iv.data()); result != DECRYPT_OK) {
        return Fail(result, kCipherSetUpFailed);
    }
    return DECRYPT_OK;
}

int PackageOpener::FindOpeningPassword() {
    FileError error;
    if (int result = TakePayloadLength(); result != DECRYPT_OK) return result;
    if (int result = CheckPayloadShape(); result != DECRYPT_OK) return result;
    if (payloadLength_ == 0) return DECRYPT_OK;  // an empty payload has nothing to test

    std::int64_t got = package_.ReadAt(kHeaderSize, firstBlock_.data(), kBlockSize, error);
    if (int result = CheckWholeRead(got, kBlockSize, error); result != DECRYPT_OK) return result;

    std::vector<PasswordCandidate> candidates = PasswordCandidates(password_);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) {
            if (int result = ComputePasswordDigest(candidates[i].bytes.view(), keys_);
                result != DECRYPT_OK) {
                return Fail(result, DigestFailure(result, "the digest of the password"));
            }
            if (int result = Derive(); result != DECRYPT_OK) return result;
        }
        bool opens = false;
        if (int result = PasswordOpensPackage(opens); result != DECRYPT_OK) return result;
        if (opens) {
            if (candidates.size() > 1) {
                Log(log::Level::Info,
                    Printf("The password opened the package as %s bytes.", candidates[i].encoding));
            }
            return DECRYPT_OK;
        }
    }
    return Fail(DECRYPT_ERR_PASSWORD, "Invalid password.");
}

// Files whose reported length is no guide to their content (those of /proc report 0) must not
// wrap the payload length round to nearly 2^64.
int PackageOpener::TakePayloadLength() {
    FileError error;
    std::uint64_t length = 0;
    if (!package_.Length(length, error)) return ReadFailed(error);
    if (length < kHeaderSize) {
        return Fail(DECRYPT_ERR_BAD_HEADER,
                    Printf("Invalid package: its length of %llu bytes is shorter than the "
                           "%zu-byte header read from it.",
                           static_cast<unsigned long long>(length), kHeaderSize));
    }
    payloadLength_ = length - kHeaderSize;
    return DECRYPT_OK;
}

int PackageOpener::CheckPayloadShape() {
    if (payloadLength_ % kBlockSize != 0) {
        return Fail(DECRYPT_ERR_BAD_PACKAGE,
                    Printf("Invalid package: its payload of %llu bytes is not a whole number "
                           "of 16-byte blocks.",
                           static_cast<unsigned long long>(payloadLength_)));
    }
    return DECRYPT_OK;
}

int PackageOpener::PasswordOpensPackage(bool& opens) {
    unsigned char plain[kBlockSize];
    if (!cipher_.Decrypt(firstBlock_.data(), plain, kBlockSize)) {
        OPENSSL_cleanse(plain, sizeof plain);
        return Fail(DECRYPT_ERR_AES, kCipherFailed);
    }
    opens = StartsWithZipSignature(plain);
    OPENSSL_cleanse(plain, sizeof plain);
    // The trial moved the chain on by one block; the stream starts again from the IV.
    if (int result = cipher_.Init(keys_.key.data(), keys_.iv.data()); result != DECRYPT_OK) {
        return Fail(result, kCipherSetUpFailed);
    }
    return DECRYPT_OK;
}

int PackageOpener::ReadFinalPadding() {
    padding_ = 0;
    if (payloadLength_ == 0) return DECRYPT_OK;
    unsigned char blocks[2 * kBlockSize];
    const unsigned char* chain = keys_.iv.data();
    std::uint64_t offset = kHeaderSize + payloadLength_ - kBlockSize;
    std::size_t count = kBlockSize;
    if (payloadLength_ > kBlockSize) {
        offset -= kBlockSize;
        count = 2 * kBlockSize;
        chain = blocks;
    }
    FileError error;
    std::int64_t got = package_.ReadAt(offset, blocks, count, error);
    if (int result = CheckWholeRead(got, count, error); result != DECRYPT_OK) return result;
    CbcDecryptor last;
    if (last.Init(keys_.key.data(), chain) != DECRYPT_OK) {
        return Fail(DECRYPT_ERR_AES, kCipherSetUpFailed);
    }
    unsigned char plain[kBlockSize];
    if (!last.Decrypt(blocks + count - kBlockSize, plain, kBlockSize)) {
        OPENSSL_cleanse(plain, sizeof plain);
        return Fail(DECRYPT_ERR_AES, kCipherFailed);
    }
    padding_ = plain[kBlockSize - 1];
    OPENSSL_cleanse(plain, sizeof plain);
    return CheckPadding(padding_);
}

int PackageOpener::CheckPadding(unsigned padding) {
    std::uint64_t finalChunk = FinalChunkLength(payloadLength_);
    if (padding <= finalChunk) return DECRYPT_OK;
    return Fail(DECRYPT_ERR_BAD_PACKAGE,
                Printf("Invalid package: its padding count %u exceeds its final chunk of %llu "
                       "bytes.",
                       padding, static_cast<unsigned long long>(finalChunk)));
}

int PackageOpener::CheckWholeRead(std::int64_t got, std::size_t count, FileError& error) {
    if (got >= 0 && static_cast<std::size_t>(got) == count) return DECRYPT_OK;
    if (got >= 0) {
        error.unexpectedEnd = true;
        error.path = package_.path();
    }
    return ReadFailed(error);
}

int PackageOpener::ReadFailed(const FileError& error) {
    const std::string text = "Read package file failed: " + error.Describe();
    Log(log::Level::Error, text);
    failure_.SetFileStep(text, error);
    return DECRYPT_ERR_OPEN;
}

int PackageOpener::CheckUnchanged() {
    FileError error;
    return package_.UnchangedSinceOpen(error) ? static_cast<int>(DECRYPT_OK) : ReadFailed(error);
}

}  // namespace quarn::package
