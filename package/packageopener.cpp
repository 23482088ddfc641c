/*
 * Opens a package file and gets it ready for decryption: it checks the magic, derives key and IV
 * from password and salt, finds the password bytes that open the payload and reads the padding
 * count from the last block. Open runs the steps in a fixed order, because later ones use what
 * earlier ones left in the members, such as the salt, the keys and the payload length. A step that
 * fails logs a line, fills failure_ and returns its outcome, which ends Open. On success the
 * cipher stands at the IV, ready for the payload's first block.
 */
#include "package/packageopener.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "log/text.h"
#include "log/writelog.h"
#include "package/outcome.h"
#include "package/packageformat.h"
#include "package/passwordencoding.h"

namespace quarn::package {
namespace {

using platform::FileError;

// The password bytes to try, in order: as given, then (for non-ASCII passwords) the bytes a
// Chinese Windows system would have used.
struct PasswordCandidate {
    SecretString bytes;
    // Serves the log line that tells which bytes opened the package.
    const char* encoding;
};

std::vector<PasswordCandidate> PasswordCandidates(std::string_view password) {
    std::vector<PasswordCandidate> candidates;
    candidates.push_back({SecretString(password), "UTF-8"});
    if (HasNonAscii(password)) {
        SecretString cp936;
        // A failed conversion adds no candidate, nor does one that gives the same bytes back, as
        // trying those would repeat the first test.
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
std::string DigestFailure(Outcome result, const char* what) {
    // Both formats take exactly one %s, because the same argument goes to whichever is chosen.
    return text::Printf(result == Outcome::Md5InitFailed
                            ? "The crypto library offers no MD5, needed to compute %s."
                            : "The crypto library failed while computing %s with MD5.",
                        what);
}

// The log's lines for the derivation's steps, each followed by the code the step failed with.
constexpr char kPasswordDigestLogLine[] = "Use MD5 calculate the key failed: ";
constexpr char kKeyLogLine[] = "Use MD5 calculate the AES KEY failed: ";
constexpr char kIvLogLine[] = "Use MD5 calculate the IV failed: ";
constexpr char kPasswordDigest[] = "the digest of the password";

}  // namespace

Outcome PackageOpener::Open(const std::string& path) {
    // Clears what an earlier call may have left, so that the failure describes this call alone.
    failure_ = Failure{};
    failure_.file = path;
    if (Outcome result = OpenAndDerive(path); result != Outcome::Ok) return result;
    // This may replace the keys with those of another candidate, so the padding is read after it,
    // with the keys that opened the first block.
    if (Outcome result = FindOpeningPassword(); result != Outcome::Ok) return result;
    // Two block reads find a damaged padding before gigabytes are decrypted for nothing.
    return ReadFinalPadding();
}

Outcome PackageOpener::Fail(Outcome result, const std::string& text) {
    return Fail(result, text, text);
}

// Takes separate texts for the log and for the failure's reason, and hands the outcome back so
// that a caller can fail in one return statement. It leaves the notAPackage fields alone, so
// MarkNotAPackage can be called before it.
Outcome PackageOpener::Fail(Outcome result, const std::string& logLine, const std::string& reason) {
    Log(log::Level::Error, logLine);
    failure_.reason = reason;
    failure_.file = package_.path();
    return result;
}

Outcome PackageOpener::CipherSetUpFailed() {
    return Fail(Outcome::AesFailed, kCipherSetUpLogLine, kCipherSetUpFailed);
}

Outcome PackageOpener::DigestFailed(Outcome result, const char* logLine, const char* what) {
    // The log line ends in the number of the outcome: for Md5InitFailed at the password digest it
    // reads "Use MD5 calculate the key failed: 64".
    return Fail(result, logLine + std::to_string(CodeOf(result)), DigestFailure(result, what));
}

// CheckMagic and ReadSalt read on from the current file position, so their order matters: the
// first takes bytes 0 to 7, the second bytes 8 to 15.
Outcome PackageOpener::OpenAndDerive(const std::string& path) {
    FileError error;
    if (!package_.Open(path, error)) {
        const std::string text = "Couldn't open package file: " + error.Describe();
        Log(log::Level::Error, text);
        failure_.SetFileStep(text, error);
        return Outcome::OpenFailed;
    }
    if (package_.unlocked()) {
        Log(log::Level::Warning, "The file system of " + path +
                                     " has no locks: the package is read "
                                     "without one.");
    }
    if (Outcome result = CheckMagic(); result != Outcome::Ok) return result;
    // The password digest comes before the salt is read, so a crypto library without MD5 is
    // told as such whatever follows the magic.
    if (Outcome result = ComputePasswordDigest(password_, keys_); result != Outcome::Ok) {
        return DigestFailed(result, kPasswordDigestLogLine, kPasswordDigest);
    }
    if (Outcome result = ReadSalt(); result != Outcome::Ok) return result;
    return Derive();
}

Outcome PackageOpener::CheckMagic() {
    std::array<unsigned char, kMagicSize> magic{};
    FileError error;
    std::int64_t got = package_.Read(magic.data(), magic.size(), error);
    if (got < 0) return ReadFailed(error);
    // A negative count was a read error, while a short one means the file ended: a 3-byte file is
    // reported as kShorterThanMagic with length 3.
    if (static_cast<std::size_t>(got) < magic.size()) {
        MarkNotAPackage(Failure::NotAPackage::kShorterThanMagic, static_cast<std::uint64_t>(got));
        return Fail(Outcome::BadHeader, "Check magic failed, The file is too small.",
                    "The file is shorter than the 8-byte magic that starts every package.");
    }
    if (magic != kMagic) {
        // The length given is the 8 bytes read so far, not the size of the file.
        MarkNotAPackage(Failure::NotAPackage::kWrongMagic, kMagicSize);
        return Fail(Outcome::BadHeader, "Check magic failed.",
                    "The file does not start with the 8-byte magic of a package.");
    }
    return Outcome::Ok;
}

Outcome PackageOpener::ReadSalt() {
    FileError error;
    std::int64_t got = package_.Read(salt_.data(), salt_.size(), error);
    if (got < 0) return ReadFailed(error);
    if (static_cast<std::size_t>(got) < salt_.size()) {
        // If 5 bytes of salt could be read, the reported length is 8 + 5 = 13.
        MarkNotAPackage(Failure::NotAPackage::kShorterThanHeader,
                        kMagicSize + static_cast<std::uint64_t>(got));
        return Fail(Outcome::BadHeader, "Read salt failed, The file is too small.",
                    "The file ends within the 8-byte salt that follows the magic.");
    }
    return Outcome::Ok;
}

// K and IV from the digest already computed, then the key schedule.
Outcome PackageOpener::Derive() {
    // Runs once for the password as given and again for a later candidate, working from whatever
    // digest keys_ holds at that moment.
    DerivationStep failed = DerivationStep::kKey;
    if (Outcome result = DeriveKeyAndIv(salt_, keys_, failed); result != Outcome::Ok) {
        return failed == DerivationStep::kKey ? DigestFailed(result, kKeyLogLine, "the AES key")
                                              : DigestFailed(result, kIvLogLine, "the IV");
    }
    if (cipher_.Init(keys_.key.data(), keys_.iv.data()) != Outcome::Ok) return CipherSetUpFailed();
    return Outcome::Ok;
}

// Tries the candidates in turn on the payload's first block, which is read once. The length and
// shape checks come first, because they establish that there is a whole block to read.
Outcome PackageOpener::FindOpeningPassword() {
    FileError error;
    if (Outcome result = TakePayloadLength(); result != Outcome::Ok) return result;
    if (Outcome result = CheckPayloadShape(); result != Outcome::Ok) return result;

    std::int64_t got = package_.ReadAt(kHeaderSize, firstBlock_.data(), kBlockSize, error);
    if (Outcome result = CheckWholeRead(got, kBlockSize, error); result != Outcome::Ok)
        return result;

    std::vector<PasswordCandidate> candidates = PasswordCandidates(password_);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // OpenAndDerive has already set up the keys for candidate 0. A later candidate overwrites
        // keys_ and the cipher, and if it opens the package, its keys are the ones that stay.
        if (i > 0) {
            if (Outcome result = ComputePasswordDigest(candidates[i].bytes.view(), keys_);
                result != Outcome::Ok) {
                return DigestFailed(result, kPasswordDigestLogLine, kPasswordDigest);
            }
            if (Outcome result = Derive(); result != Outcome::Ok) return result;
        }
        bool opens = false;
        if (Outcome result = PasswordOpensPackage(opens); result != Outcome::Ok) return result;
        if (opens) {
            if (candidates.size() > 1) {
                Log(log::Level::Info, text::Printf("The password opened the package as %s bytes.",
                                                   candidates[i].encoding));
            }
            return Outcome::Ok;
        }
    }
    // No candidate produced the ZIP signature. A package whose first block is damaged ends here
    // too, since the test cannot tell that from a wrong password.
    return Fail(Outcome::WrongPassword, "Invalid password.",
                "The password does not open the package.");
}

// Files whose reported length is no guide to their content (those of /proc report 0) must not
// wrap the payload length round to nearly 2^64.
Outcome PackageOpener::TakePayloadLength() {
    FileError error;
    std::uint64_t length = 0;
    if (!package_.Length(length, error)) return ReadFailed(error);
    // A length of exactly 16 passes and gives a payload length of 0, which CheckPayloadShape then
    // refuses.
    if (length < kHeaderSize) {
        MarkNotAPackage(Failure::NotAPackage::kShorterThanHeader, length);
        return Fail(Outcome::BadHeader,
                    text::Printf("Invalid package: its length of %llu bytes is shorter than the "
                                 "%zu-byte header read from it.",
                                 static_cast<unsigned long long>(length), kHeaderSize));
    }
    payloadLength_ = length - kHeaderSize;
    return Outcome::Ok;
}

// A header alone decrypts to nothing whatever the password: let through, it would put an empty
// file in place as the archive, over one that stood there, though no password was ever tested.
Outcome PackageOpener::CheckPayloadShape() {
    if (payloadLength_ == 0) {
        MarkNotAPackage(Failure::NotAPackage::kNoPayload, kHeaderSize);
        return Fail(Outcome::BadPackage,
                    text::Printf("Invalid package: it holds no payload after its %zu-byte header, "
                                 "so no archive.",
                                 kHeaderSize));
    }
    // A file of 1,050 bytes has a payload of 1,034, and 1,034 % 16 leaves 10, so it is refused.
    // What passes holds at least one whole block, so ReadFinalPadding can step back from the end
    // without going below the header.
    if (payloadLength_ % kBlockSize != 0) {
        MarkNotAPackage(Failure::NotAPackage::kPartialBlock, kHeaderSize + payloadLength_);
        return Fail(Outcome::BadPackage,
                    text::Printf("Invalid package: its payload of %llu bytes is not a whole number "
                                 "of 16-byte blocks.",
                                 static_cast<unsigned long long>(payloadLength_)));
    }
    return Outcome::Ok;
}

// The returned outcome says whether the test could be carried out, and opens holds its answer. A
// wrong password is therefore no failure here, and the caller can go on to the next candidate.
Outcome PackageOpener::PasswordOpensPackage(bool& opens) {
    unsigned char plain[kBlockSize];
    if (!cipher_.Decrypt(firstBlock_.data(), plain, kBlockSize)) {
        OPENSSL_cleanse(plain, sizeof plain);
        return Fail(Outcome::AesFailed, kCipherFailed);
    }
    opens = StartsWithZipSignature(plain);
    OPENSSL_cleanse(plain, sizeof plain);
    // The trial moved the chain on by one block; the stream starts again from the IV.
    if (cipher_.Init(keys_.key.data(), keys_.iv.data()) != Outcome::Ok) return CipherSetUpFailed();
    return Outcome::Ok;
}

// CBC decryption of a block needs just the key and the ciphertext block before it, so the last
// block can be read without decrypting the rest. With a single block, the package's own IV takes
// the place of that predecessor.
Outcome PackageOpener::ReadFinalPadding() {
    padding_ = 0;
    unsigned char blocks[2 * kBlockSize];
    const unsigned char* chain = keys_.iv.data();
    std::uint64_t offset = kHeaderSize + payloadLength_ - kBlockSize;
    std::size_t count = kBlockSize;
    if (payloadLength_ > kBlockSize) {
        // For a payload of 48 bytes the offset goes from 48 to 32 and the count to 32: file bytes
        // 32 to 63, the last two blocks, are read.
        offset -= kBlockSize;
        count = 2 * kBlockSize;
        // The buffer is still unfilled at this point, so the decryptor must not be set up until
        // the read below has succeeded.
        chain = blocks;
    }
    FileError error;
    std::int64_t got = package_.ReadAt(offset, blocks, count, error);
    if (Outcome result = CheckWholeRead(got, count, error); result != Outcome::Ok) return result;
    // A decryptor of its own leaves cipher_ at the start of the payload.
    CbcDecryptor last;
    if (last.Init(keys_.key.data(), chain) != Outcome::Ok) return CipherSetUpFailed();
    unsigned char plain[kBlockSize];
    if (!last.Decrypt(blocks + count - kBlockSize, plain, kBlockSize)) {
        OPENSSL_cleanse(plain, sizeof plain);
        return Fail(Outcome::AesFailed, kCipherFailed);
    }
    // The count is the last plaintext byte, so it lies between 0 and 255; the other padding bytes
    // are not examined.
    padding_ = plain[kBlockSize - 1];
    OPENSSL_cleanse(plain, sizeof plain);
    return CheckPadding(padding_);
}

// A payload of 1,040 bytes has a final chunk of 16, so a count of 16 passes and 17 is refused. A
// count from a single byte cannot exceed a final chunk of 256 bytes or more, and 0 passes for any
// payload.
Outcome PackageOpener::CheckPadding(unsigned padding) {
    std::uint64_t finalChunk = FinalChunkLength(payloadLength_);
    if (padding <= finalChunk) return Outcome::Ok;
    MarkNotAPackage(Failure::NotAPackage::kBadPadding, kHeaderSize + payloadLength_);
    return Fail(
        Outcome::BadPackage,
        text::Printf("Invalid package: its padding count %u exceeds its final chunk of %llu "
                     "bytes.",
                     padding, static_cast<unsigned long long>(finalChunk)));
}

void PackageOpener::MarkNotAPackage(Failure::NotAPackage why, std::uint64_t length) {
    failure_.notAPackage = why;
    failure_.packageLength = length;
}

// For reads that must deliver exactly count bytes. Fewer means the file ended sooner than its
// length promised, which is reported as a failed file step and not as a malformed package.
Outcome PackageOpener::CheckWholeRead(std::int64_t got, std::size_t count, FileError& error) {
    if (got >= 0 && static_cast<std::size_t>(got) == count) return Outcome::Ok;
    if (got >= 0) {
        error.unexpectedEnd = true;
        // SetFileStep takes the name of the file at fault from this path.
        error.path = package_.path();
    }
    return ReadFailed(error);
}

// A failed read shares its outcome with a failed open; the reason text tells the two apart.
Outcome PackageOpener::ReadFailed(const FileError& error) {
    const std::string text = "Read package file failed: " + error.Describe();
    Log(log::Level::Error, text);
    failure_.SetFileStep(text, error);
    return Outcome::OpenFailed;
}

// A file found to have changed since it was opened is reported like a failed read, with
// OpenFailed.
Outcome PackageOpener::CheckUnchanged() {
    FileError error;
    return package_.UnchangedSinceOpen(error) ? Outcome::Ok : ReadFailed(error);
}

}  // namespace quarn::package
