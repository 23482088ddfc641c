// The real job against a plain model of the format (tests/support/packagemodel) on a few
// thousand generated packages: every shape of payload and padding near the chunk and buffer
// boundaries, passwords right and wrong in every encoding. Same result, same bytes, and no
// file at the output path whenever the result is not 0.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package/decryptjob.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"
#include "tests/support/packagemodel.h"
#include "tests/support/tempdir.h"

using namespace quarn::testsupport;
using quarn::package::kStreamBufferSize;

namespace {

struct Password {
    const char* name;
    std::string packageBytes;  // what the producer encrypted with
    std::string typed;         // what the person gives
};

const std::vector<Password>& Passwords() {
    static const std::vector<Password> passwords = {
        {"ASCII", "correct horse", "correct horse"},
        {"ASCII, wrong", "correct horse", "Correct horse"},
        {"Chinese, UTF-8 package", "密码", "密码"},
        {"Chinese, CP936 package", "\xC3\xDC\xC2\xEB", "密码"},
        {"Chinese, wrong", "\xC3\xDC\xC2\xEB", "密钥"},
        {"binary", std::string("\x01\xFF\x80\x7F\xC3(\x9D", 7),
         std::string("\x01\xFF\x80\x7F\xC3(\x9D", 7)},
        {"binary, wrong", std::string("\x01\xFF\x80\x7F\xC3(\x9D", 7),
         std::string("\x01\xFF\x80", 3)},
    };
    return passwords;
}

// A plaintext of `length` bytes (a whole number of blocks) that starts like an archive and ends
// in `padding` bytes each holding the count.
std::string PlaintextWithPadding(std::size_t length, unsigned padding) {
    std::string plain = FakeArchive(length, static_cast<std::uint32_t>(length + padding));
    for (std::size_t i = length > padding ? length - padding : 0; i < length; ++i)
        plain[i] = static_cast<char>(padding);
    if (length > 0) plain[length - 1] = static_cast<char>(padding);
    return plain;
}

class DifferentialTest : public ::testing::Test {
protected:
    // In memory where there is some: the job syncs every archive it writes.
    TempDir dir_{::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")};
    std::string package_ = dir_ / "p.qn";
    std::string output_ = dir_ / "p.zip";
    int compared_ = 0;

    void Compare(const std::string& package, const std::string& typed, const std::string& what) {
        WriteFile(package_, package);
        quarn::package::JobDescription job;
        job.packagePath = package_;
        job.outputPath = output_;
        job.password = typed;
        Outcome result = quarn::package::RunDecryptJob(job, {}).outcome;
        ModelOutcome model = ModelDecrypt(package, typed);
        ++compared_;
        ASSERT_EQ(quarn::CodeOf(result), model.result) << what;
        if (result == Outcome::Ok) {
            ASSERT_TRUE(ReadFile(output_) == model.archive) << what << ": archive differs";
            std::remove(output_.c_str());
        }
        ASSERT_EQ(dir_.Entries(), std::vector<std::string>{"p.qn"}) << what;
    }
};

TEST_F(DifferentialTest, EveryPaddingCountAroundTheChunkBoundaries) {
    const std::size_t lengths[] = {16, 32, 1008, 1024, 1040, 1056, 2032, 2048, 2064, 3072, 3088};
    const Password& ascii = Passwords()[0];
    for (std::size_t length : lengths) {
        for (unsigned padding = 0; padding <= 255; ++padding) {
            std::string plain = PlaintextWithPadding(length, padding);
            ASSERT_NO_FATAL_FAILURE(Compare(
                PackageFromPadded(ascii.packageBytes, plain), ascii.typed,
                "length " + std::to_string(length) + ", padding " + std::to_string(padding)));
        }
    }
    EXPECT_EQ(compared_, 11 * 256);
}

TEST_F(DifferentialTest, PasswordsInEveryEncodingOverShortPayloads) {
    const unsigned paddings[] = {0, 1, 15, 16, 17, 255};
    for (const Password& password : Passwords()) {
        for (std::size_t length = 0; length <= 3 * 1024 + 32; length += 16) {
            for (unsigned padding : paddings) {
                if (length % 128 != 0 && length % 1024 > 32 && length % 1024 < 1000) continue;
                std::string plain = PlaintextWithPadding(length, padding);
                ASSERT_NO_FATAL_FAILURE(
                    Compare(PackageFromPadded(password.packageBytes, plain), password.typed,
                            std::string(password.name) + ", length " + std::to_string(length) +
                                ", padding " + std::to_string(padding)));
            }
        }
    }
}

TEST_F(DifferentialTest, PayloadsAroundTheStreamBufferBoundary) {
    const std::size_t lengths[] = {kStreamBufferSize - 1024, kStreamBufferSize - 16,
                                   kStreamBufferSize,        kStreamBufferSize + 16,
                                   kStreamBufferSize + 1024, kStreamBufferSize + 1040,
                                   2 * kStreamBufferSize};
    for (std::size_t length : lengths) {
        for (unsigned padding : {0u, 16u, 17u, 255u}) {
            for (std::size_t p : {std::size_t{0}, std::size_t{3}}) {
                const Password& password = Passwords()[p];
                std::string plain = PlaintextWithPadding(length, padding);
                ASSERT_NO_FATAL_FAILURE(
                    Compare(PackageFromPadded(password.packageBytes, plain), password.typed,
                            std::string(password.name) + ", length " + std::to_string(length) +
                                ", padding " + std::to_string(padding)));
            }
        }
    }
}

// Headers cut short, a wrong magic, payloads that are not whole blocks: the model and the job
// refuse them alike.
TEST_F(DifferentialTest, DamagedPackages) {
    std::string good = PackageFromPadded("correct horse", PlaintextWithPadding(2048, 16));
    for (std::size_t size = 0; size <= 40; ++size) {
        ASSERT_NO_FATAL_FAILURE(
            Compare(good.substr(0, size), "correct horse", "cut to " + std::to_string(size)));
    }
    for (std::size_t cut : {1, 5, 15, 17, 1023, 1025}) {
        ASSERT_NO_FATAL_FAILURE(Compare(good.substr(0, good.size() - cut), "correct horse",
                                        "less " + std::to_string(cut)));
    }
    std::string otherMagic = good;
    otherMagic[7] = '\1';
    ASSERT_NO_FATAL_FAILURE(Compare(otherMagic, "correct horse", "magic"));
}

}  // namespace
