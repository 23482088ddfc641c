#include "package/decryptjob.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "log/writelog.h"
#include "package/cbcdecryptor.h"
#include "package/keyderivation.h"
#include "package/packageformat.h"
#include "package/passwordencoding.h"
#include "platform/fileio.h"

namespace quarn::package {
namespace {

using platform::AtomicOutputFile;
using platform::FileError;
using platform::LockedInputFile;

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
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

class DecryptJob {
public:
    DecryptJob(const DecryptRequest& request, const JobHooks& hooks)
        : request_(request), hooks_(hooks) {}

    int Run();

private:
    void Log(int level, std::string text) const {
        if (hooks_.log) hooks_.log(level, text);
    }
    bool Cancelled() const { return hooks_.cancel && hooks_.cancel->load(); }

    int CheckMagic();
    int ReadSalt();
    int Derive();
    int OpenOutput();
    int TakePayloadLength();
    int CheckPayloadShape();
    int FindOpeningPassword();
    int PasswordOpensPackage(bool& opens);
    int VerifyFinalPadding();
    int StreamPayload();
    int CheckPackageUnchanged();
    int Commit();
    int CheckPadding(unsigned padding);
    int Stopped();
    int CheckWholeRead(std::int64_t got, std::size_t count, FileError& error);
    int ReadFailed(const FileError& error);
    int WriteFailed(const char* step, const FileError& error);

    const DecryptRequest& request_;
    const JobHooks& hooks_;
    LockedInputFile package_;
    AtomicOutputFile output_;
    Salt salt_{};
    KeyMaterial keys_;
    CbcDecryptor cipher_;
    std::uint64_t payloadLength_ = 0;
    std::array<unsigned char, kBlockSize> firstBlock_{};
};

int DecryptJob::Run() {
    FileError error;
    if (!package_.Open(request_.strPackagePath, error)) {
        Log(LOG_ERROR, "Couldn't open package file: " + error.Describe());
        return DECRYPT_ERR_OPEN;
    }
    if (package_.unlocked()) {
        Log(LOG_WARNING, "The file system of " + request_.strPackagePath +
                             " has no locks: the package is read without one.");
    }
    if (int result = CheckMagic(); result != DECRYPT_OK) return result;
    // The password digest comes before the salt is read, as packages have always been read.
    if (int result = ComputePasswordDigest(request_.strPassword.view(), keys_);
        result != DECRYPT_OK) {
        Log(LOG_ERROR, Printf("Use MD5 calculate the key failed: %d", result));
        return result;
    }
    if (int result = ReadSalt(); result != DECRYPT_OK) return result;
    if (int result = Derive(); result != DECRYPT_OK) return result;
    if (!request_.bVerifyOnly) {
        if (int result = OpenOutput(); result != DECRYPT_OK) return result;
    }
    if (int result = TakePayloadLength(); result != DECRYPT_OK) return result;
    if (int result = CheckPayloadShape(); result != DECRYPT_OK) return result;
    if (int result = FindOpeningPassword(); result != DECRYPT_OK) return result;
    // Two block reads find a damaged padding before gigabytes are decrypted for nothing.
    if (int result = VerifyFinalPadding(); result != DECRYPT_OK) return result;
    if (!request_.bVerifyOnly) {
        if (int result = StreamPayload(); result != DECRYPT_OK) return result;
    }
    if (int result = CheckPackageUnchanged(); result != DECRYPT_OK) return result;
    return request_.bVerifyOnly ? DECRYPT_OK : Commit();
}

// Files whose reported length is no guide to their content (those of /proc report 0) must not
// wrap the payload length round to nearly 2^64.
int DecryptJob::TakePayloadLength() {
    FileError error;
    std::uint64_t length = 0;
    if (!package_.Length(length, error)) return ReadFailed(error);
    if (length < kHeaderSize) {
        Log(LOG_ERROR, Printf("Invalid package: its length of %llu bytes is shorter than the "
                              "%zu-byte header read from it.",
                              static_cast<unsigned long long>(length), kHeaderSize));
        return DECRYPT_ERR_BAD_HEADER;
    }
    payloadLength_ = length - kHeaderSize;
    return DECRYPT_OK;
}

// The locks are advisory and the format has no checksum: a package written to while we read it
// would give a wrong archive that nothing else could tell from a right one.
int DecryptJob::CheckPackageUnchanged() {
    FileError error;
    if (!package_.UnchangedSinceOpen(error)) return ReadFailed(error);
    return DECRYPT_OK;
}

int DecryptJob::CheckMagic() {
    std::array<unsigned char, kMagicSize> magic{};
    FileError error;
    std::int64_t got = package_.Read(magic.data(), magic.size(), error);
    if (got < 0) return ReadFailed(error);
    if (static_cast<std::size_t>(got) < magic.size()) {
        Log(LOG_ERROR, "Check magic failed, The file is too small.");
        return DECRYPT_ERR_BAD_HEADER;
    }
    if (magic != kMagic) {
        Log(LOG_ERROR, "Check magic failed.");
        return DECRYPT_ERR_BAD_HEADER;
    }
    return DECRYPT_OK;
}

int DecryptJob::ReadSalt() {
    FileError error;
    std::int64_t got = package_.Read(salt_.data(), salt_.size(), error);
    if (got < 0) return ReadFailed(error);
    if (static_cast<std::size_t>(got) < salt_.size()) {
        Log(LOG_ERROR, "Read salt failed, The file is too small.");
        return DECRYPT_ERR_BAD_HEADER;
    }
    return DECRYPT_OK;
}

// K and IV from the digest already computed, then the key schedule.
int DecryptJob::Derive() {
    DerivationStep failed = DerivationStep::kKey;
    if (int result = DeriveKeyAndIv(salt_, keys_, failed); result != DECRYPT_OK) {
        Log(LOG_ERROR,
            Printf(failed == DerivationStep::kKey ? "Use MD5 calculate the AES KEY failed: %d"
                                                  : "Use MD5 calculate the IV failed: %d",
                   result));
        return result;
    }
    if (int result = cipher_.Init(keys_.key.data(), keys_.iv.data()); result != DECRYPT_OK) {
        Log(LOG_ERROR, "AES_set_decrypt_key() failed.");
        return result;
    }
    return DECRYPT_OK;
}

int DecryptJob::OpenOutput() {
    FileError error;
    const platform::ExistingTarget existing = request_.bAllowReplace
                                                  ? platform::ExistingTarget::kReplace
                                                  : platform::ExistingTarget::kKeep;
    if (!output_.Open(request_.strOutputPath, existing, error)) {
        Log(LOG_ERROR, "Couldn't open output file: " + error.Describe());
        return DECRYPT_ERR_OPEN;
    }
    if (int removed = output_.staleTemporariesRemoved(); removed > 0) {
        Log(LOG_INFO, Printf("Removed %d temporary file(s) that an interrupted run had left beside "
                             "%s.",
                             removed, request_.strOutputPath.c_str()));
    }
    if (output_.unlocked()) {
        Log(LOG_WARNING, "The file system of " + request_.strOutputPath +
                             " has no locks: the file it replaces is not held while it is "
                             "written.");
    }
    return DECRYPT_OK;
}

int DecryptJob::CheckPayloadShape() {
    if (payloadLength_ % kBlockSize != 0) {
        Log(LOG_ERROR, Printf("Invalid package: its payload of %llu bytes is not a whole number "
                              "of 16-byte blocks.",
                              static_cast<unsigned long long>(payloadLength_)));
        return DECRYPT_ERR_BAD_PACKAGE;
    }
    return DECRYPT_OK;
}

// The ZIP test on the first chunk, for each way the password may have been typed. Leaves the
// key material and the cipher set for the password that opens the package.
int DecryptJob::FindOpeningPassword() {
    if (payloadLength_ == 0) return DECRYPT_OK;  // an empty payload has nothing to test

    FileError error;
    std::int64_t got = package_.ReadAt(kHeaderSize, firstBlock_.data(), kBlockSize, error);
    if (int result = CheckWholeRead(got, kBlockSize, error); result != DECRYPT_OK) return result;

    std::vector<PasswordCandidate> candidates = PasswordCandidates(request_.strPassword.view());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) {
            if (int result = ComputePasswordDigest(candidates[i].bytes.view(), keys_);
                result != DECRYPT_OK) {
                Log(LOG_ERROR, Printf("Use MD5 calculate the key failed: %d", result));
                return result;
            }
            if (int result = Derive(); result != DECRYPT_OK) {
                return result;
            }
        }
        bool opens = false;
        if (int result = PasswordOpensPackage(opens); result != DECRYPT_OK) {
            return result;
        }
        if (opens) {
            if (candidates.size() > 1) {
                Log(LOG_INFO,
                    Printf("The password opened the package as %s bytes.", candidates[i].encoding));
            }
            return DECRYPT_OK;
        }
    }
    Log(LOG_ERROR, "Invalid password.");
    return DECRYPT_ERR_PASSWORD;
}

int DecryptJob::PasswordOpensPackage(bool& opens) {
    unsigned char plain[kBlockSize];
    cipher_.Decrypt(firstBlock_.data(), plain, kBlockSize);
    opens = StartsWithZipSignature(plain);
    OPENSSL_cleanse(plain, sizeof plain);
    // The trial moved the chain on by one block; the stream starts again from the IV.
    if (int result = cipher_.Init(keys_.key.data(), keys_.iv.data()); result != DECRYPT_OK) {
        Log(LOG_ERROR, "AES_set_decrypt_key() failed.");
        return result;
    }
    return DECRYPT_OK;
}

// The padding count in the final block must fit the final chunk. Decrypts just the final block
// (CBC needs only the block before it as its vector).
int DecryptJob::VerifyFinalPadding() {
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
        Log(LOG_ERROR, "AES_set_decrypt_key() failed.");
        return DECRYPT_ERR_AES_KEY;
    }
    unsigned char plain[kBlockSize];
    last.Decrypt(blocks + count - kBlockSize, plain, kBlockSize);
    unsigned padding = plain[kBlockSize - 1];
    OPENSSL_cleanse(plain, sizeof plain);
    return CheckPadding(padding);
}

int DecryptJob::StreamPayload() {
    // One buffer per job: decrypted in place, so memory does not grow with the package; and no
    // larger than the payload, so a small package costs no more than its size.
    const std::size_t bufferSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBufferSize, payloadLength_));
    // The plaintext is the keys themselves: wipe it before the memory goes back.
    auto wipeAndFree = [bufferSize](unsigned char* bytes) {
        OPENSSL_cleanse(bytes, bufferSize);
        delete[] bytes;
    };
    std::unique_ptr<unsigned char[], decltype(wipeAndFree)> buffer(
        new (std::nothrow) unsigned char[bufferSize], wipeAndFree);
    if (!buffer) return DECRYPT_ERR_NOMEM;

    std::uint64_t consumed = 0;
    FileError error;
    while (consumed < payloadLength_) {
        if (Cancelled()) return Stopped();
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(bufferSize, payloadLength_ - consumed));
        std::int64_t got = package_.Read(buffer.get(), n, error);
        if (int result = CheckWholeRead(got, n, error); result != DECRYPT_OK) return result;
        cipher_.Decrypt(buffer.get(), buffer.get(), n);
        consumed += n;
        if (consumed == payloadLength_) {
            unsigned padding = buffer[n - 1];
            if (int result = CheckPadding(padding); result != DECRYPT_OK) return result;
            n -= padding;
        }
        if (n > 0 && !output_.Write(buffer.get(), n, error)) return WriteFailed("Write", error);
        if (request_.onProgress) request_.onProgress(consumed, payloadLength_);
    }
    return DECRYPT_OK;
}

int DecryptJob::Commit() {
    if (Cancelled()) return Stopped();
    FileError error;
    if (!output_.Commit(error)) return WriteFailed("Commit", error);
    return DECRYPT_OK;
}

// The padding count may strip the final chunk, never more: a larger one means a damaged package.
int DecryptJob::CheckPadding(unsigned padding) {
    std::uint64_t finalChunk = FinalChunkLength(payloadLength_);
    if (padding <= finalChunk) return DECRYPT_OK;
    Log(LOG_ERROR, Printf("Invalid package: its padding count %u exceeds its final chunk of %llu "
                          "bytes.",
                          padding, static_cast<unsigned long long>(finalChunk)));
    return DECRYPT_ERR_BAD_PACKAGE;
}

int DecryptJob::Stopped() {
    Log(LOG_INFO, "Decryption stopped on request; nothing was written.");
    return DECRYPT_CANCELLED;
}

// Past the header every read must come back whole: a package that ends early has shrunk under us.
int DecryptJob::CheckWholeRead(std::int64_t got, std::size_t count, FileError& error) {
    if (got >= 0 && static_cast<std::size_t>(got) == count) return DECRYPT_OK;
    if (got >= 0) {
        error.unexpectedEnd = true;
        error.path = package_.path();
    }
    return ReadFailed(error);
}

int DecryptJob::ReadFailed(const FileError& error) {
    Log(LOG_ERROR, "Read package file failed: " + error.Describe());
    return DECRYPT_ERR_OPEN;
}

int DecryptJob::WriteFailed(const char* step, const FileError& error) {
    Log(LOG_ERROR, Printf("%s output file failed: ", step) + error.Describe());
    return DECRYPT_ERR_OPEN;
}

}  // namespace

int RunDecryptJob(const DecryptRequest& request, const JobHooks& hooks) {
    return DecryptJob(request, hooks).Run();
}

}  // namespace quarn::package
