#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "log/writelog.h"
#include "package/cbcdecryptor.h"
#include "package/failure.h"
#include "package/keyderivation.h"
#include "package/outcome.h"
#include "platform/fileio.h"

namespace quarn::package {

using LogFunction = std::function<void(log::Level level, std::string_view message)>;

// The package side that every reader of a package shares: the header, the key and IV for the
// password as typed (or as a Chinese Windows system would have typed it), the ZIP test on the
// first block and the padding rule. Each failure is logged in the words the job has always used,
// recorded in failure() with a reason in this program's words, and comes back as its outcome.
class PackageOpener {
public:
    // log may be empty; password must outlive the opener.
    PackageOpener(std::string_view password, LogFunction log)
        : password_(password), log_(std::move(log)) {}

    // Opens the file, checks the magic, digests the password, reads the salt, derives K and IV,
    // finds the way the password was typed that opens the package (the ZIP test on its first
    // block) and checks the final padding, reading two blocks. Leaves the key material and the
    // cipher set for the password that opens the package, at the start of the payload.
    Outcome Open(const std::string& path);

    // The padding count may strip the final chunk, never more.
    Outcome CheckPadding(unsigned padding);
    // Past the header every read must come back whole: a package that ends early has shrunk.
    Outcome CheckWholeRead(std::int64_t got, std::size_t count, platform::FileError& error);
    Outcome ReadFailed(const platform::FileError& error);
    // The package must still be the file that was opened, unchanged: the format has no checksum
    // to tell a mix of two versions from the real thing.
    Outcome CheckUnchanged();
    // Logs an error and records it as the failure; returns result.
    Outcome Fail(Outcome result, const std::string& text);
    // Logs the job's own line for the failure and records `reason`, the program's sentence for
    // the front ends to show; returns result.
    Outcome Fail(Outcome result, const std::string& logLine, const std::string& reason);
    // The crypto library refused the key set-up.
    Outcome CipherSetUpFailed();
    void Log(log::Level level, const std::string& text) const {
        if (log_) log_(level, text);
    }

    const Failure& failure() const { return failure_; }
    std::string_view password() const { return password_; }
    unsigned padding() const { return padding_; }

    platform::LockedInputFile& file() { return package_; }
    const platform::LockedInputFile& file() const { return package_; }
    const KeyMaterial& keys() const { return keys_; }
    CbcDecryptor& cipher() { return cipher_; }
    std::uint64_t payloadLength() const { return payloadLength_; }

private:
    Outcome OpenAndDerive(const std::string& path);
    Outcome FindOpeningPassword();
    Outcome ReadFinalPadding();
    Outcome CheckMagic();
    Outcome ReadSalt();
    Outcome Derive();
    Outcome TakePayloadLength();
    Outcome CheckPayloadShape();
    Outcome PasswordOpensPackage(bool& opens);
    // Records for the front ends why the file is no package; Fail gives the outcome.
    void MarkNotAPackage(Failure::NotAPackage why, std::uint64_t length);
    Outcome DigestFailed(Outcome result, const char* logLine, const char* what);

    std::string_view password_;
    LogFunction log_;
    Failure failure_;
    unsigned padding_ = 0;
    platform::LockedInputFile package_;
    Salt salt_{};
    KeyMaterial keys_;
    CbcDecryptor cipher_;
    std::uint64_t payloadLength_ = 0;
    std::array<unsigned char, kBlockSize> firstBlock_{};
};

}  // namespace quarn::package
