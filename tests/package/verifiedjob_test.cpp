// The job with a verifier: the verifier reads the archive on its own thread while it is
// written, and its verdict decides what is put in place. The verifiers here are scripted; the
// ZIP reader's own verdicts are tested with the archive and the front ends.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "log/writelog.h"
#include "package/decryptjob.h"
#include "package/outcome.h"
#include "platform/filefaults.h"
#include "tests/package/jobrun.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::testsupport;
using quarn::package::ArchiveVerdict;
using quarn::package::kStreamBufferSize;
using quarn::package::RandomAccessSource;

namespace {

constexpr char kPassword[] = "correct horse";
constexpr std::size_t kReadSize = 256 * 1024;

// How a scripted verifier goes through the archive.
enum class Order {
    kLikeAZipReader,  // a glance at the start, the end, then everything in order
    kSkippingAhead,   // as a ZIP reader, but jumping far ahead once, then reading what it skipped
    kTwice,           // as a ZIP reader, twice: the second time long after the writing went by
    kNotAtAll,        // gives its verdict at once
};

class ScriptedVerifier : public quarn::package::ArchiveVerifier {
public:
    Order order = Order::kLikeAZipReader;
    ArchiveVerdict answer;
    std::string seen;  // what it read, at the offsets it read it
    int failedReads = 0;

protected:
    ArchiveVerdict Verify(quarn::package::DecryptedView&, RandomAccessSource& data) override {
        const std::uint64_t size = data.size();
        seen.assign(size, '\0');
        switch (order) {
            case Order::kLikeAZipReader:
                ReadLikeAZipReader(data);
                break;
            case Order::kSkippingAhead: {
                const std::uint64_t jumpFrom = std::min<std::uint64_t>(size, kStreamBufferSize / 2);
                const std::uint64_t jumpTo = std::min<std::uint64_t>(size, 4 * kStreamBufferSize);
                Read(data, size - std::min<std::uint64_t>(size, 16384), size);
                Read(data, 0, jumpFrom);
                Read(data, jumpTo, size);
                Read(data, jumpFrom, jumpTo);
                break;
            }
            case Order::kTwice:
                ReadLikeAZipReader(data);
                ReadLikeAZipReader(data);
                break;
            case Order::kNotAtAll:
                seen.clear();
                break;
        }
        return answer;
    }

private:
    void ReadLikeAZipReader(RandomAccessSource& data) {
        const std::uint64_t size = data.size();
        Read(data, 0, std::min<std::uint64_t>(size, 512));
        Read(data, size - std::min<std::uint64_t>(size, 16384), size);
        Read(data, 0, size);
    }

    // Reads [from, to) in pieces, in place and copied by turns.
    void Read(RandomAccessSource& data, std::uint64_t from, std::uint64_t to) {
        std::vector<unsigned char> buffer(kReadSize);
        bool inPlace = false;
        for (std::uint64_t at = from; at < to;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, to - at));
            const unsigned char* bytes = buffer.data();
            std::int64_t got = inPlace ? data.ReadInPlace(at, buffer.data(), want, bytes)
                                       : data.ReadAt(at, buffer.data(), want);
            inPlace = !inPlace;
            if (got <= 0) {
                ++failedReads;
                return;
            }
            seen.replace(at, static_cast<std::size_t>(got), reinterpret_cast<const char*>(bytes),
                         static_cast<std::size_t>(got));
            at += static_cast<std::uint64_t>(got);
        }
    }
};

class VerifiedJobTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string package_ = dir_ / "site.qn";
    std::string output_ = dir_ / "site.zip";
    ScriptedVerifier verifier_;
    bool keepDamaged_ = false;
    std::function<void(std::uint64_t, std::uint64_t)> progress_;

    void TearDown() override { quarn::platform::faults::ClearFileFaults(); }

    JobRun Run(const std::atomic<bool>* cancel = nullptr) {
        quarn::package::JobDescription job;
        job.packagePath = package_;
        job.outputPath = output_;
        job.password = kPassword;
        job.allowReplace = true;
        job.keepDamaged = keepDamaged_;
        quarn::package::JobHooks hooks;
        hooks.cancel = cancel;
        hooks.progress = progress_;
        hooks.verifier = &verifier_;
        return RunRecorded(job, std::move(hooks));
    }

    void ExpectEntries(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir_.Entries(), names);
    }
};

// Whatever order the verifier reads in, it is given the archive's bytes: from the pieces the job
// wrote while they are held, and from the package where they are not (the end, before the job
// got there; what the job wrote long ago). A verifier that reads nothing holds nothing up.
TEST_F(VerifiedJobTest, VerifierGetsTheArchiveInWhateverOrderItReads) {
    const Order orders[] = {Order::kLikeAZipReader, Order::kSkippingAhead, Order::kTwice,
                            Order::kNotAtAll};
    for (std::size_t size : {std::size_t{5000}, 6 * kStreamBufferSize + 1234}) {
        const std::string archive = FakeArchive(size, static_cast<std::uint32_t>(size));
        WriteFile(package_, MakePackage(kPassword, archive));
        for (Order order : orders) {
            SCOPED_TRACE(::testing::Message()
                         << size << " bytes, order " << static_cast<int>(order));
            std::remove(output_.c_str());
            verifier_.order = order;
            JobRun run = Run();
            EXPECT_EQ(run.result, Outcome::Ok);
            EXPECT_EQ(verifier_.failedReads, 0);
            EXPECT_TRUE(ReadFile(output_) == archive);
            if (order != Order::kNotAtAll) {
                EXPECT_TRUE(verifier_.seen == archive);
            }
            ExpectEntries({"site.qn", "site.zip"});
        }
    }
}

// An archive that cannot be verified (no thread for the verifier) is not delivered as if it had
// been: the job fails with its reason and the target stays as it was.
TEST_F(VerifiedJobTest, NoThreadForTheVerifierIsAFailureWithItsReason) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(5000, 5000)));
    quarn::platform::faults::RefuseThreads(true);
    JobRun run = Run();
    EXPECT_EQ(run.result, Outcome::OutOfMemory);
    EXPECT_EQ(run.failure.reason, "The archive could not be verified: no thread could be started.");
    EXPECT_TRUE(run.Logged(quarn::log::Level::Error, run.failure.reason));
    ExpectEntries({"site.qn"});
}

// The verdict decides: a damaged archive stays away from the target (a file there stays as it
// was) unless asked for; what could not be judged goes in place, with what went unjudged in the
// log. Each outcome has its log line.
TEST_F(VerifiedJobTest, VerdictDecidesWhatIsPutInPlace) {
    ArchiveVerdict whole;
    whole.entries = 3;
    ArchiveVerdict damaged;
    damaged.result = Outcome::ArchiveDamaged;
    damaged.damaged = true;
    damaged.entries = 20;
    damaged.failure.entry = "keys/08.key";
    damaged.failure.reason = "ZIP bad CRC";
    ArchiveVerdict partly = whole;
    partly.unverified = {
        {"s.key", "the entry is encrypted inside the ZIP archive", Outcome::EncryptedEntry}};
    ArchiveVerdict unread;
    unread.result = Outcome::OutOfMemory;
    unread.failure.reason = "out of memory";
    struct Case {
        const char* name;
        ArchiveVerdict verdict;
        bool keepDamaged;
        Outcome result;
        bool delivered;
        quarn::log::Level level;
        const char* line;
    };
    const Case cases[] = {
        {"whole", whole, false, Outcome::Ok, true, quarn::log::Level::Info,
         "Verified the archive: 3 entries, each of the size and CRC-32 its headers give."},
        {"damaged", damaged, false, Outcome::ArchiveDamaged, false, quarn::log::Level::Error,
         "The archive is damaged: keys/08.key: ZIP bad CRC."},
        {"damaged, kept as asked", damaged, true, Outcome::ArchiveDamaged, true,
         quarn::log::Level::Error,
         "The archive is damaged: keys/08.key: ZIP bad CRC; it is put in place as asked."},
        {"an entry that cannot be read", partly, false, Outcome::Ok, true,
         quarn::log::Level::Warning,
         "Verified the archive except 1 of its 3 entries, which could not be read: s.key (the "
         "entry is encrypted inside the ZIP archive)."},
        {"the reading failed", unread, false, Outcome::Ok, true, quarn::log::Level::Warning,
         "Couldn't verify the archive; it is put in place unjudged: out of memory"},
    };
    const std::string archive = FakeArchive(3 * kStreamBufferSize + 77);
    WriteFile(package_, MakePackage(kPassword, archive));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(output_, "the old archive");
        verifier_.answer = c.verdict;
        keepDamaged_ = c.keepDamaged;
        JobRun run = Run();
        EXPECT_EQ(run.result, c.result);
        EXPECT_TRUE(run.Logged(c.level, c.line)) << run.messages.back().second;
        EXPECT_EQ(run.messages.size(), 1u);
        if (c.delivered) {
            EXPECT_TRUE(ReadFile(output_) == archive);
        } else {
            EXPECT_EQ(ReadFile(output_), "the old archive");
        }
        if (c.result == Outcome::ArchiveDamaged) {
            EXPECT_EQ(run.failure.entry, "keys/08.key");
            EXPECT_EQ(run.failure.reason, "ZIP bad CRC");
        }
        ExpectEntries({"site.qn", "site.zip"});
    }
}

// A verifier that has judged long before the writing ends holds nothing up, and its verdict
// stands.
TEST_F(VerifiedJobTest, DamageFoundBeforeTheWritingEndsStands) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(16 * kStreamBufferSize)));
    WriteFile(output_, "the old archive");
    verifier_.order = Order::kNotAtAll;
    verifier_.answer.result = Outcome::ArchiveDamaged;
    verifier_.answer.damaged = true;
    verifier_.answer.failure.reason = "Unrecognized archive format";
    JobRun run = Run();
    EXPECT_EQ(run.result, Outcome::ArchiveDamaged);
    EXPECT_TRUE(run.Logged(quarn::log::Level::Error,
                           "The archive is damaged: Unrecognized archive format."));
    EXPECT_EQ(ReadFile(output_), "the old archive");
    ExpectEntries({"site.qn", "site.zip"});
}

// A job that stops or fails part way lets go of a verifier waiting for more: the job ends, and
// nothing is put in place.
TEST_F(VerifiedJobTest, StopOrFailurePartWayReleasesTheVerifier) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(6 * kStreamBufferSize)));
    WriteFile(output_, "the old archive");

    std::atomic<bool> cancel{false};
    progress_ = [&cancel](std::uint64_t done, std::uint64_t) {
        if (done >= 2 * kStreamBufferSize) cancel.store(true);
    };
    EXPECT_EQ(Run(&cancel).result, Outcome::Cancelled);
    EXPECT_EQ(ReadFile(output_), "the old archive");
    progress_ = nullptr;

    quarn::platform::faults::FailFileStep(quarn::platform::faults::FileStep::kWrite, ENOSPC,
                                          2 * kStreamBufferSize + 5);
    EXPECT_EQ(Run().result, Outcome::OpenFailed);
    EXPECT_EQ(ReadFile(output_), "the old archive");
    ExpectEntries({"site.qn", "site.zip"});
}

}  // namespace
