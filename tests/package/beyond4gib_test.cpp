// A payload of 4 GiB + 1,040 bytes, built cheaply: CBC decryption of a block needs only that
// block and the one before it, so only the first blocks and the last ones carry real
// ciphertext, and everything between is a hole in a sparse file. The job must still count
// past 2^32, take the padding off the true final chunk, and write every byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "package/decryptjob.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::testsupport;

namespace {

constexpr char kPassword[] = "correct horse";
constexpr std::uint64_t kPayload = (4ull << 30) + 1040;
constexpr std::size_t kTail = 2064;  // real ciphertext at the end, after a hole
constexpr unsigned kPadding = 6;     // fits the final chunk of 16 bytes

void WriteAt(int fd, std::uint64_t offset, const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
}

std::string ReadAt(const std::string& path, std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t got = ::pread(fd, bytes.data(), count, static_cast<off_t>(offset));
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

TEST(Beyond4GiB, PayloadOf4GiBAnd1040BytesDecryptsWhole) {
    TempDir dir;
    struct statvfs space {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &space), 0);
    std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (available < kPayload + (256ull << 20)) {
        GTEST_SKIP() << "needs 4.3 GB free for the archive in " << dir.path() << ", has "
                     << available / (1 << 20) << " MiB";
    }

    unsigned char key[16], iv[16];
    DeriveKeyAndIv(kPassword, kDefaultSalt, key, iv);
    std::string head = FakeArchive(1024);
    std::string tail = FakeArchive(kTail, 7);
    for (std::size_t i = kTail - kPadding; i < kTail; ++i)
        tail[i] = static_cast<char>(kPadding);
    // The tail's vector is the hole's last block: all zeros.
    const unsigned char zeros[16] = {};

    std::string package = dir / "big.qn", archive = dir / "big.zip";
    int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(16 + kPayload)), 0);
    WriteAt(fd, 0, Header());
    WriteAt(fd, 16, CbcEncrypt(key, iv, head));
    WriteAt(fd, 16 + kPayload - kTail, CbcEncrypt(key, zeros, tail));
    ::close(fd);

    quarn::package::JobDescription job;
    job.packagePath = package;
    job.outputPath = archive;
    job.password = kPassword;
    Result result = quarn::package::RunDecryptJob(job, {});
    EXPECT_EQ(result.outcome, Outcome::Ok) << result.failure.reason;
    ::unlink(package.c_str());

    struct stat info {};
    ASSERT_EQ(::stat(archive.c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), kPayload - kPadding);
    EXPECT_TRUE(ReadAt(archive, 0, head.size()) == head);
    EXPECT_TRUE(ReadAt(archive, kPayload - kTail, kTail) == tail.substr(0, kTail - kPadding));
}

}  // namespace
