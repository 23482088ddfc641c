#include "archive/zipverifier.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/archive/archivefixture.h"
#include "tests/support/outcomes.h"

using namespace quarn::archive;
using quarn::testsupport::MakePackage;
using quarn::testsupport::MakeZip;
using quarn::testsupport::ReadFile;

namespace {

class VerifyTest : public ArchiveFixture {
protected:
    Outcome Verify(quarn::package::Failure& failure) {
        Result result = VerifyEveryEntry(*view_);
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

// An archive large enough is read in two halves side by side; what is found is what one reader
// going through it in order would find first.
TEST_F(VerifyTest, HalvesReadSideBySideTellTheFirstFault) {
    const std::string lines = R"(
import random
chunk = random.Random(5).randbytes(1 << 20)
for i in range(8):
    add('f%d.bin' % i, chunk, deflate=(i % 2 == 1))
)";
    struct Case {
        const char* name;
        std::vector<std::string> damagedEntries;
        const char* entry;
    };
    const Case cases[] = {
        {"whole", {}, ""},
        {"in the first half", {"f1.bin"}, "f1.bin"},
        {"in the second half", {"f6.bin"}, "f6.bin"},
        {"in both", {"f2.bin", "f7.bin"}, "f2.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string patches;
        for (const std::string& name : c.damagedEntries)
            patches += "patch_field('" + name + "', 14, 16, 0x1234, 4)\n";
        Open(MakeZip(lines + patches));
        quarn::package::Failure failure;
        EXPECT_EQ(Verify(failure), c.damagedEntries.empty() ? Outcome::Ok : Outcome::ArchiveDamaged)
            << failure.reason;
        EXPECT_EQ(failure.entry, c.entry);
    }
}

// Progress counts the bytes of both halves: the second view adds to the first one's counter.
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
