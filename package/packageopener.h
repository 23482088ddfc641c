#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "package/cbcdecryptor.h"
#include "package/keyderivation.h"
#include "platform/fileio.h"

namespace quarn::package {

using LogFunction = std::function<void(int level, std::string_view message)>;

// The package side that every reader of a package shares: the header, the key and IV for the
// password as typed (or as a Chinese Windows system would have typed it), the ZIP test on the
// first block and the padding rule. Each failure is logged in the words the job has always used
// and comes back as its result code.
class PackageOpener {
public:
    // log may be empty; it must outlive the opener, and so must password.
    PackageOpener(std::string_view password, const LogFunction& log)
        : password_(password), log_(log) {}

    // Opens the file, checks the magic, digests the password, reads the salt, derives K and IV.
    int OpenAndDerive(const std::string& path);
    // Payload length and shape, then the ZIP test for each way the password may have been typed.
    // Leaves the key material and the cipher set for the password that opens the package.
    int FindOpeningPassword();
    // Decrypts the final block on its own and checks its padding count.
    int ReadFinalPadding(unsigned& padding);
    // The padding count may strip the final chunk, never more.
    int CheckPadding(unsigned padding) const;

    // Past the header every read must come back whole: a package that ends early has shrunk.
    int CheckWholeRead(std::int64_t got, std::size_t count, platform::FileError& error) const;
    int ReadFailed(const platform::FileError& error) const;
    void Log(int level, const std::string& text) const {
        if (log_) log_(level, text);
    }

    platform::LockedInputFile& file() { return package_; }
    const platform::LockedInputFile& file() const { return package_; }
    const KeyMaterial& keys() const { return keys_; }
    CbcDecryptor& cipher() { return cipher_; }
    std::uint64_t payloadLength() const { return payloadLength_; }

private:
    int CheckMagic();
    int ReadSalt();
    int Derive();
    int TakePayloadLength();
    int CheckPayloadShape();
    int PasswordOpensPackage(bool& opens);

    std::string_view password_;
    const LogFunction& log_;
    platform::LockedInputFile package_;
    Salt salt_{};
    KeyMaterial keys_;
    CbcDecryptor cipher_;
    std::uint64_t payloadLength_ = 0;
    std::array<unsigned char, kBlockSize> firstBlock_{};
};

// printf into a std::string, for log lines.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quarn::package
