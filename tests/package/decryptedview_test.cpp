/*
 * Builds encrypted packages in a temporary directory, opens them through a view and compares what
 * its reads give with the archive that went in. Open() has to succeed before a test reads; after a
 * read that gives -1, the outcome comes from readResult() and the reason from failure(). Failures
 * are brought about on disk, by cutting or replacing the package, or by a switch that makes the
 * crypto library refuse its set-up. The cancel flag and the progress counter are passed by
 * address, so several views and threads can share them.
 */
#include "package/decryptedview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log/writelog.h"
#include "package/cryptofaults.h"
#include "package/outcome.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::testsupport;
using quarn::package::DecryptedView;
using quarn::package::LogFunction;
using quarn::platform::FileError;

namespace {

constexpr char kPassword[] = "correct horse";

class DecryptedViewTest : public ::testing::Test {
protected:
    // Declared first because package_ is built from it, and members are initialised in the order
    // of their declaration.
    TempDir dir_;
    std::string package_ = dir_ / "site.qn";
    std::vector<std::string> errors_;
    // Keeps error lines alone, so that a test can count them without being upset by lines of other
    // levels.
    LogFunction log_ = [this](quarn::log::Level level, std::string_view message) {
        if (level == quarn::log::Level::Error) errors_.emplace_back(message);
    };

    // Returns the bytes a read gave, cut to their number. A failed read records a test failure and
    // comes back empty: resizing to -1 cast to std::size_t would ask for a huge string.
    std::string Read(DecryptedView& view, std::uint64_t offset, std::size_t count) {
        std::string out(count, '\0');
        std::int64_t got = view.ReadAt(offset, reinterpret_cast<unsigned char*>(out.data()), count);
        EXPECT_GE(got, 0) << view.failure().reason;
        out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return out;
    }
};

// Reads that start and end anywhere, inside a block, across blocks, chunks and spans of the
// view, give the archive's bytes and stop where the archive ends, before the padding.
TEST_F(DecryptedViewTest, AnyRangeReadsTheArchiveBytes) {
    // The sizes lie on both sides of the 16-byte block: 5 fills part of one, 16 exactly one, 1008
    // is 63 blocks and 1024 is 64.
    for (std::size_t size : {5u, 16u, 1008u, 1024u, 300000u}) {
        SCOPED_TRACE(size);
        std::string archive = FakeArchive(size, static_cast<std::uint32_t>(size));
        WriteFile(package_, MakePackage(kPassword, archive));
        DecryptedView view(kPassword, log_);
        ASSERT_EQ(view.Open(package_), Outcome::Ok);
        EXPECT_EQ(view.size(), size);
        // Some offsets point past the archive on purpose. With size 5, offset 5 still lies inside
        // the only block, where the padding is, and must give nothing.
        const std::uint64_t offsets[] = {0, 1, 15, 16, 17, size / 2, size - 1, size, size + 40};
        // 262200 is 56 bytes more than 256 KiB, and 400000 is longer than the largest archive
        // here, so that read has to come back short.
        const std::size_t counts[] = {1, 15, 16, 33, 1024, 262200, 400000};
        for (std::uint64_t offset : offsets) {
            for (std::size_t count : counts) {
                // substr cuts the count at the end just as the view must, but throws for an offset
                // beyond the size, as with size + 40; hence the test before it.
                std::string expected = offset < size ? archive.substr(offset, count) : "";
                // Compared inside ASSERT_TRUE, so a mismatch prints the offset and count and not
                // up to 300000 raw bytes.
                ASSERT_TRUE(Read(view, offset, count) == expected)
                    << "offset " << offset << " count " << count;
            }
        }
    }
}

// The view refuses exactly what a decryption refuses, with the same codes and lines.
TEST_F(DecryptedViewTest, OpensOnlyWhatTheJobWouldDecrypt) {
    struct Case {
        const char* name;
        std::string package;
        const char* password;
        Outcome result;
        const char* line;
    };
    // The payload is 3000 bytes and 8 of padding. Cutting 5 leaves 3003, which is 187 blocks and
    // 11 bytes.
    std::string good = MakePackage(kPassword, FakeArchive(3000));
    const Case cases[] = {
        {"wrong password", good, "wrong", Outcome::WrongPassword, "Invalid password."},
        {"bad magic", "QRN4 and more", kPassword, Outcome::BadHeader, "Check magic failed."},
        {"cut inside a block", good.substr(0, good.size() - 5), kPassword, Outcome::BadPackage,
         "Invalid package: its payload of 3003 bytes is not a whole number of 16-byte blocks."},
        {"padding longer than the final chunk",
         PackageFromPadded(kPassword, FakeArchive(1024) + std::string(15, 'z') + "\x11"), kPassword,
         Outcome::BadPackage,
         "Invalid package: its padding count 17 exceeds its final chunk of 16 bytes."},
        {"missing file", "", kPassword, Outcome::OpenFailed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors_.clear();
        // The case before left its package here, and the missing-file case, marked by a null line,
        // needs the path empty.
        std::remove(package_.c_str());
        if (c.line != nullptr) WriteFile(package_, c.package);
        DecryptedView view(c.password, log_);
        EXPECT_EQ(view.Open(package_), c.result);
        ASSERT_EQ(errors_.size(), 1u);
        if (c.line != nullptr) {
            EXPECT_EQ(errors_[0], c.line);
        }
    }
}

// The package is made with the four code page 936 bytes of the password, while the view is given
// its UTF-8 text, so opening depends on the view trying the other encoding.
TEST_F(DecryptedViewTest, ChinesePasswordOpensAPackageMadeWithCodePage936) {
    std::string archive = FakeArchive(2000);
    WriteFile(package_, MakePackage("\xC3\xDC\xC2\xEB", archive));
    DecryptedView view("密码", log_);
    ASSERT_EQ(view.Open(package_), Outcome::Ok);
    EXPECT_TRUE(Read(view, 0, 5000) == archive);
}

TEST_F(DecryptedViewTest, PackageThatShrinksUnderTheViewIsAReadFailure) {
    std::string package = MakePackage(kPassword, FakeArchive(100000));
    WriteFile(package_, package);
    DecryptedView view(kPassword, log_);
    ASSERT_EQ(view.Open(package_), Outcome::Ok);
    // Truncating changes the file itself, so it also reaches a descriptor opened earlier. The read
    // at 60000 then starts past the new end of 50000.
    ASSERT_EQ(::truncate(package_.c_str(), 50000), 0);
    unsigned char buffer[4096];
    EXPECT_EQ(view.ReadAt(60000, buffer, sizeof buffer), -1);
    EXPECT_EQ(view.readResult(), Outcome::OpenFailed);
    EXPECT_EQ(view.failure().reason,
              "Read package file failed: An attempt was made to read past "
              "the end of " +
                  package_ + ".");
    EXPECT_TRUE(view.failure().fromFileStep);
    EXPECT_EQ(view.failure().file, package_);
}

// A key the crypto library refuses part way through is the library's failure, never an invalid
// package or a file error.
TEST_F(DecryptedViewTest, KeyRefusedWhileReadingIsTheLibrarysFailure) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(100000)));
    DecryptedView view(kPassword, log_);
    ASSERT_EQ(view.Open(package_), Outcome::Ok);
    // Set after Open(), whose own set-up has to succeed, so that the refusal meets the read.
    quarn::package::faults::FailCipherSetUp(true);
    unsigned char buffer[4096];
    EXPECT_EQ(view.ReadAt(50000, buffer, sizeof buffer), -1);
    // Switched off before the checks, since the setting outlives this view and would reach
    // whatever is decrypted next.
    quarn::package::faults::FailCipherSetUp(false);
    EXPECT_EQ(view.readResult(), Outcome::AesFailed);
    EXPECT_EQ(view.failure().reason,
              "The crypto library refused to set up AES-128-CBC decryption with the derived key.");
    EXPECT_FALSE(view.failure().fromFileStep);
}

// Once told to stop, the view serves nothing more: whatever reads the archive ends at its next
// buffer.
TEST_F(DecryptedViewTest, CancelledViewFailsEveryRead) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(100000)));
    DecryptedView view(kPassword, log_);
    ASSERT_EQ(view.Open(package_), Outcome::Ok);
    std::atomic<bool> cancel{false};
    view.SetCancel(&cancel);
    unsigned char buffer[16];
    EXPECT_EQ(view.ReadAt(0, buffer, sizeof buffer), 16);
    cancel = true;
    // The same range was served a moment ago, so bytes the view may still hold are refused as
    // well.
    EXPECT_EQ(view.ReadAt(0, buffer, sizeof buffer), -1);
    EXPECT_EQ(view.readResult(), Outcome::Cancelled);
}

// Progress is the bytes the views gave, copied or lent in place, whichever view gave them and on
// whichever thread; reads that give nothing (past the end, after a stop) add nothing.
TEST_F(DecryptedViewTest, ViewsOnSeveralThreadsAddWhatTheyReadToOneCounter) {
    constexpr std::size_t kSize = 300000;
    WriteFile(package_, MakePackage(kPassword, FakeArchive(kSize)));
    std::atomic<std::uint64_t> bytesRead{0};
    std::atomic<bool> cancel{false};
    // Reads the whole archive through a view of its own. It returns void, as ASSERT needs, and a
    // failed ASSERT leaves this lambda, not the test.
    auto readAll = [&](std::size_t chunk, bool inPlace) {
        DecryptedView view(kPassword, log_);
        ASSERT_EQ(view.Open(package_), Outcome::Ok);
        view.SetProgress(&bytesRead);
        view.SetCancel(&cancel);
        std::vector<unsigned char> buffer(chunk);
        const unsigned char* lent = nullptr;
        auto read = [&](std::uint64_t offset) {
            return inPlace ? view.ReadInPlace(offset, buffer.data(), chunk, lent)
                           : view.ReadAt(offset, buffer.data(), chunk);
        };
        // Moves on by what was given, not by what was asked: with chunks of 4096 the 74th read
        // gives the last 992 bytes. A read of 0 would loop for ever, so it is a failure here.
        for (std::uint64_t offset = 0; offset < kSize;) {
            const std::int64_t got = read(offset);
            ASSERT_GT(got, 0);
            offset += static_cast<std::uint64_t>(got);
        }
        EXPECT_EQ(read(kSize), 0);
    };
    std::thread other(readAll, 4096, true);
    readAll(1000, false);
    // Both readers must be done before the sum is checked: 300000 bytes each make 600000.
    other.join();
    EXPECT_EQ(bytesRead.load(), 2 * kSize);

    DecryptedView view(kPassword, log_);
    ASSERT_EQ(view.Open(package_), Outcome::Ok);
    view.SetProgress(&bytesRead);
    DecryptedView twin(kPassword, log_);
    ASSERT_EQ(view.OpenTwin(twin), Outcome::Ok);
    unsigned char buffer[16];
    const unsigned char* lent = nullptr;
    // SetProgress was never called on the twin, so these 16 bytes are counted only if OpenTwin
    // passed the counter on.
    EXPECT_EQ(twin.ReadInPlace(0, buffer, sizeof buffer, lent), 16);
    EXPECT_EQ(bytesRead.load(), 2 * kSize + 16);
    view.SetCancel(&cancel);
    cancel = true;
    EXPECT_EQ(view.ReadAt(0, buffer, sizeof buffer), -1);
    EXPECT_EQ(view.ReadInPlace(0, buffer, sizeof buffer, lent), -1);
    EXPECT_EQ(bytesRead.load(), 2 * kSize + 16);
}

}  // namespace

namespace {

// A twin reads what its view reads or nothing: one opened after the package was replaced at its
// path fails with the change, and leaves the view as it was (the view finds the change at its
// own check).
TEST_F(DecryptedViewTest, TwinOfAPackageReplacedSinceTheViewOpenedFails) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(5000)));
    DecryptedView view(kPassword, log_);
    ASSERT_EQ(view.Open(package_), Outcome::Ok);
    const std::string other = package_ + ".new";
    // An archive of the same length, so that the size alone does not give the change away.
    WriteFile(other, MakePackage(kPassword, FakeArchive(5000, 7)));
    ASSERT_EQ(std::rename(other.c_str(), package_.c_str()), 0);
    DecryptedView twin(kPassword, log_);
    EXPECT_EQ(view.OpenTwin(twin), Outcome::OpenFailed);
    EXPECT_NE(twin.failure().reason.find("changed"), std::string::npos) << twin.failure().reason;
    // The failure belongs to the twin. The view stays without one until its own CheckUnchanged()
    // finds the change.
    EXPECT_TRUE(view.failure().reason.empty()) << view.failure().reason;
    EXPECT_EQ(view.CheckUnchanged(), Outcome::OpenFailed);
}

}  // namespace
