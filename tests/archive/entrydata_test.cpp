#include "archive/zipverifier.h"

#include <cstdlib>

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
