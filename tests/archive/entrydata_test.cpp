#include "archive/zipverifier.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/entrydata.h"
#include "platform/filefaults.h"
#include "tests/archive/archivefixture.h"
#include "tests/support/outcomes.h"

using namespace quarn::archive;
namespace faults = quarn::platform::faults;
using quarn::testsupport::MakePackage;
using quarn::testsupport::MakeZip;
using quarn::testsupport::ReadFile;

namespace {

class VerifyTest : public ArchiveFixture {
protected:
    // The verdict on one thread, which every number of workers must give word for word.
    Outcome Verify(quarn::package::Failure& failure) {
        Result result = VerifyEveryEntry(*view_, 1);
        for (std::size_t threads : {2, 8}) {
            Result more = VerifyEveryEntry(*view_, threads);
            EXPECT_EQ(more.outcome, result.outcome) << threads << " threads";
            EXPECT_EQ(more.failure.entry, result.failure.entry) << threads << " threads";
            EXPECT_EQ(more.failure.reason, result.failure.reason) << threads << " threads";
        }
        failure = std::move(result.failure);
        return result.outcome;
    }
};

TEST_F(VerifyTest, WholeArchivesPass) {
    for (const char* lines : {
             "add('a.txt', b'hello')\nadd('d/', kind='dir')\nadd('d/b', b'x' * 100000, "
             "deflate=True)",
             "add64('big.bin', b'z' * 70000)",
             "add('empty.txt')",
         }) {
        SCOPED_TRACE(lines);
        Open(MakeZip(lines));
        quarn::package::Failure failure;
        EXPECT_EQ(Verify(failure), Outcome::Ok) << failure.reason;
    }
}

// Each fault is caught and pinned on the entry that holds it.
TEST_F(VerifyTest, FaultsInsideTheArchiveNameTheEntry) {
    std::string good = MakeZip("add('a.txt', b'first')\nadd('b.bin', b'hello world' * 300)");
    std::string badCrc = good;
    badCrc[badCrc.find("hello world")] = 'j';
    struct Case {
        const char* name;
        std::string archive;
        Outcome result;
        const char* entry;
    };
    const Case cases[] = {
        {"a byte changed in stored data", badCrc, Outcome::ArchiveDamaged, "b.bin"},
        {"unsupported method", MakeZip("add('a.txt', b'x')\nadd_method('w.bin', b'abc', 97)"),
         Outcome::UnsupportedMethod, "w.bin"},
        {"size declared larger than the data", MakeZip("add_declaring('s.bin', b'12345', 9)"),
         Outcome::ArchiveDamaged, "s.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.archive);
        quarn::package::Failure failure;
        EXPECT_EQ(Verify(failure), c.result) << failure.reason;
        EXPECT_EQ(failure.entry, c.entry);
    }
}

// The package has no checksum: a damaged ciphertext block or a package cut short by whole
// blocks still decrypts, and only reading the archive whole shows it.
TEST_F(VerifyTest, DamageToThePackageIsCaught) {
    std::string archive =
        MakeZip("add('a.txt', b'first')\nadd('b.bin', bytes(range(256)) * 400, deflate=True)");
    std::string damaged = MakePackage(kPassword, archive);
    damaged[16 + archive.size() / 2] ^= 0x40;
    OpenPackage(damaged);
    quarn::package::Failure failure;
    EXPECT_EQ(Verify(failure), Outcome::ArchiveDamaged);
    EXPECT_EQ(failure.entry, "b.bin");

    // A cut whose new final block happens to carry valid padding.
    Open(archive.substr(0, archive.size() - 200));
    EXPECT_EQ(Verify(failure), Outcome::ArchiveDamaged);
}

// The deflated data must end exactly where its compressed size does, and the headers of an entry
// with a data descriptor may leave its CRC-32 and sizes out but never state others.
TEST_F(VerifyTest, DeflatedDataAndDescriptorEntriesAreHeldToTheirHeaders) {
    const std::string deflated = R"(
import zlib
data = bytes(range(256)) * 40
packer = zlib.compressobj(-1, zlib.DEFLATED, -15)
packed = len(packer.compress(data) + packer.flush())
)";
    struct Case {
        const char* name;
        std::string lines;
        Outcome result;
        const char* reason;  // a part of the failure's reason
    };
    const Case cases[] = {
        {"whole", "add('a.txt', b'a')\nadd('d.bin', data, deflate=True)", Outcome::Ok, ""},
        {"the stream ends before its compressed size",
         "add('d.bin', data, deflate=True)\npatch_field('d.bin', 18, 20, packed + 4, 4)",
         Outcome::ArchiveDamaged, "overlap the central directory"},
        {"the compressed size ends before the stream",
         "add('d.bin', data, deflate=True)\npatch_field('d.bin', 18, 20, packed - 9, 4)",
         Outcome::ArchiveDamaged, ""},
        // The descriptor the local header announces has no room before the central directory.
        {"a descriptor's entry leaves its CRC-32 and sizes out, and its descriptor",
         "add('d.bin', data, deflate=True)\npatch_field('d.bin', 6, 8, 8, 2)\n"
         "patch_local_field('d.bin', 14, 0, 4)\npatch_local_field('d.bin', 18, 0, 4)\n"
         "patch_local_field('d.bin', 22, 0, 4)",
         Outcome::ArchiveDamaged, "overlap the central directory"},
        {"a descriptor's entry states another CRC-32",
         "add('d.bin', data, deflate=True)\npatch_field('d.bin', 6, 8, 8, 2)\n"
         "patch_local_field('d.bin', 14, 1234, 4)",
         Outcome::ArchiveDamaged, "CRC-32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(MakeZip(deflated + c.lines));
        quarn::package::Failure failure;
        EXPECT_EQ(Verify(failure), c.result) << failure.reason;
        EXPECT_NE(failure.reason.find(c.reason), std::string::npos) << failure.reason;
        if (c.result != Outcome::Ok) {
            EXPECT_EQ(failure.entry, "d.bin");
        }
    }
}

// The last of an entry's input can inflate to more than is left of the piece it is inflated
// into: what zlib still holds then is read too, and only a stream that wants more input than
// its compressed size gives is cut short.
TEST_F(VerifyTest, WhatTheLastInputInflatesToIsReadWhole) {
    for (const char* data : {"b'a' * 262244", "b'a' * 262304", "b'a' * 524338", "b'a' * 1048577",
                             "bytes(512 * 1024 + 60)"}) {
        for (bool cut : {false, true}) {
            SCOPED_TRACE(std::string(data) + (cut ? ", its compressed size one byte short" : ""));
            std::string lines =
                std::string("data = ") + data + "\nadd('char.bin', data, deflate=True, level=9)\n";
            if (cut) {
                lines +=
                    "packer = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                    "packed = len(packer.compress(data) + packer.flush())\n"
                    "patch_field('char.bin', 18, 20, packed - 1, 4)\n";
            }
            Open(MakeZip(lines));
            quarn::package::Failure failure;
            EXPECT_EQ(Verify(failure), cut ? Outcome::ArchiveDamaged : Outcome::Ok)
                << failure.reason;
            if (cut) {
                EXPECT_EQ(failure.entry, "char.bin");
                EXPECT_EQ(failure.reason, "Truncated ZIP file data");
            }
        }
    }
}

// An archive large enough is read in stretches on several workers side by side; what is found
// is what one reader going through it in order would find first, damage before any entry that
// could not be read, and of those the first in the archive's order.
TEST_F(VerifyTest, StretchesReadSideBySideTellTheFirstFault) {
    struct Case {
        const char* name;
        std::vector<std::string> damaged;
        std::vector<std::string> unreadable;
        Outcome outcome;
        const char* entry;
    };
    const Case cases[] = {
        {"whole", {}, {}, Outcome::Ok, ""},
        {"near the start", {"f1.bin"}, {}, Outcome::ArchiveDamaged, "f1.bin"},
        {"near the end", {"f30.bin"}, {}, Outcome::ArchiveDamaged, "f30.bin"},
        {"at both ends", {"f2.bin", "f29.bin"}, {}, Outcome::ArchiveDamaged, "f2.bin"},
        {"unreadable at both ends",
         {},
         {"f3.bin", "f28.bin"},
         Outcome::UnsupportedMethod,
         "f3.bin"},
        {"damage behind an unreadable entry",
         {"f29.bin"},
         {"f3.bin"},
         Outcome::ArchiveDamaged,
         "f29.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lines = "import random\nchunk = random.Random(5).randbytes(1 << 18)\n";
        for (int i = 0; i < 32; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            const bool unreadable =
                std::find(c.unreadable.begin(), c.unreadable.end(), name) != c.unreadable.end();
            lines += unreadable
                         ? "add_method('" + name + "', chunk, 99)\n"
                         : "add('" + name + "', chunk, deflate=" + (i % 2 == 1 ? "True" : "False") +
                               ")\n";
        }
        for (const std::string& name : c.damaged)
            lines += "patch_field('" + name + "', 14, 16, 0x1234, 4)\n";
        Open(MakeZip(lines));
        for (std::size_t threads : {1, 2, 3, 8, 15}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads");
            Result result = VerifyEveryEntry(*view_, threads);
            EXPECT_EQ(result.outcome, c.outcome) << result.failure.reason;
            EXPECT_EQ(result.failure.entry, c.entry);
        }
    }
}

// A stop while the workers read ends every one of them: the outcome is the stop.
TEST_F(VerifyTest, StopWhileWorkersReadEndsThemAll) {
    Open(MakeZip("for i in range(16): add('f%d.bin' % i, bytes([i]) * (1 << 20))"));
    std::atomic<bool> cancel{false};
    view_->SetCancel(&cancel);
    // The stop comes with the twentieth read of the package, well past the listing, while the
    // workers read their stretches.
    std::atomic<int> reads{0};
    faults::OnFileStep([&](faults::FileStep step) {
        if (step == faults::FileStep::kRead && ++reads == 20) cancel = true;
    });
    const Result result = VerifyEveryEntry(*view_, 8);
    faults::ClearFileFaults();
    view_->SetCancel(nullptr);
    EXPECT_TRUE(cancel.load()) << "the archive was read in fewer reads than expected";
    EXPECT_EQ(result.outcome, Outcome::Cancelled) << result.failure.reason;
}

// The lanes keep their threads and views from one reading to the next (the listing, then the
// entries' data): each reading runs once on every lane, each lane on its own view and thread,
// the same ones both times, the caller on the first view among them. An archive large enough to
// be shared starts the lanes at once, a small one at the first reading; lanes never asked to
// read end with their owner.
TEST_F(VerifyTest, LanesKeepTheirThreadsAndViewsFromOneReadingToTheNext) {
    for (const char* lines : {"add('small.txt', b'hello')",
                              "for i in range(5): add('f%d.bin' % i, bytes([i]) * (1 << 20))"}) {
        SCOPED_TRACE(lines);
        Open(MakeZip(lines));
        { ViewLanes unused(*view_, 4); }
        ViewLanes lanes(*view_, 4);
        std::vector<std::vector<std::pair<const void*, std::thread::id>>> readings(2);
        std::mutex mutex;
        for (auto& seen : readings) {
            lanes.Run([&](quarn::package::RandomAccessSource& source) {
                std::lock_guard<std::mutex> lock(mutex);
                seen.emplace_back(&source, std::this_thread::get_id());
            });
            std::sort(seen.begin(), seen.end());
        }
        ASSERT_EQ(readings[0].size(), 4u);
        EXPECT_EQ(readings[1], readings[0]);
        std::set<const void*> views;
        std::set<std::thread::id> threads;
        for (const auto& [view, thread] : readings[0]) {
            views.insert(view);
            threads.insert(thread);
        }
        EXPECT_EQ(views.size(), 4u);
        EXPECT_EQ(threads.size(), 4u);
        const std::pair<const void*, std::thread::id> caller{view_.get(),
                                                             std::this_thread::get_id()};
        EXPECT_NE(std::find(readings[0].begin(), readings[0].end(), caller), readings[0].end());
    }
}

// Progress counts the bytes of every worker: the other views add to the first one's counter.
TEST_F(VerifyTest, BothHalvesCountTowardsProgress) {
    Open(MakeZip("for i in range(4): add('f%d.bin' % i, bytes([i]) * (2 << 20))"));
    std::atomic<std::uint64_t> bytesRead{0};
    view_->SetProgress(&bytesRead);
    quarn::package::Failure failure;
    ASSERT_EQ(Verify(failure), Outcome::Ok) << failure.reason;
    EXPECT_GE(bytesRead.load(), view_->size());
}

TEST_F(VerifyTest, EncryptedEntryHasItsOwnResult) {
    quarn::testsupport::WriteFile(dir_ / "s.txt", "secret");
    std::string make = "cd '" + dir_.path() + "' && zip -q -P zippass enc.zip s.txt";
    ASSERT_EQ(std::system(make.c_str()), 0);
    Open(ReadFile(dir_ / "enc.zip"));
    quarn::package::Failure failure;
    EXPECT_EQ(Verify(failure), Outcome::EncryptedEntry);
    EXPECT_EQ(failure.entry, "s.txt");
    EXPECT_TRUE(List()[0].encrypted);
}

}  // namespace
