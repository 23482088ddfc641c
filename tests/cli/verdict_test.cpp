// The verdict every archive command gives on archives ordinary tools make, and on archives cut
// or altered so that careful readers of ZIP call them damaged.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/cli/clifixture.h"
#include "tests/support/rawzip.h"

using namespace quarn::testsupport;

namespace {

// The last entry is itself a stored ZIP, as zip and Python store .zip members.
std::string ArchiveEndingInAnArchive() {
    return MakeZip(R"(
import io
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w') as z:
    z.writestr('inner1.txt', b'in' * 100)
    z.writestr('inner2.txt', b'in2' * 100)
add('outer.txt', b'out' * 50)
add('inner.zip', inner.getvalue())
)");
}

// A placeholder name in the local header and a legacy one in the central directory, the real
// name in a Unicode Path field of each, as some Windows tools write them.
std::string UnicodePathArchive(const std::string& localMeaning, const std::string& localCrcOf) {
    const std::string real = "密钥.key";
    RawEntry entry = RawFile("\x83\x4C.key", "windows key\n");
    entry.localName = "__.key";
    entry.extra = UnicodePathExtra(real, entry.name);
    entry.localExtra = UnicodePathExtra(localMeaning, localCrcOf);
    return RawZip({RawFile("readme.txt", "read me\n"), entry});
}

constexpr std::uint16_t kDescriptorBit = 0x0008;

RawEntry WithCentralFlags(RawEntry entry, std::uint16_t flags) {
    entry.centralFlags = flags;
    return entry;
}

RawEntry Deflated(RawEntry entry) {
    entry.deflated = true;
    return entry;
}

// Streamed between two entries, its sizes in a data descriptor; centralFlags flips bits of the
// central directory's flags.
std::string Streamed(std::uint16_t centralFlags) {
    RawEntry streamed = RawFile("s.key", "streamed key\n");
    streamed.descriptor =
        DataDescriptor(Crc32(streamed.data), streamed.data.size(), streamed.data.size());
    streamed.centralFlags = centralFlags;
    return RawZip({RawFile("a.key", "a"), streamed, RawFile("c.key", "c")});
}

// The central directory names the entry in CP437, the local header with a placeholder, and a
// Unicode Path field of each, its CRC-32 that of its own header's name, gives the one meaning.
std::string LegacyNameArchive() {
    const std::string meaning = "File 2 - \xC3\xB6.txt";
    RawEntry entry = RawFile("File 2 - \x94.txt", "two\n");
    entry.localName = "File 2 - xx.txt";
    entry.extra = UnicodePathExtra(meaning, entry.name);
    entry.localExtra = UnicodePathExtra(meaning, *entry.localName);
    return RawZip({RawFile("File 1.txt", "one\n"), entry});
}

struct WholeArchive {
    const char* what;
    std::string archive;
    std::vector<std::pair<std::string, std::string>> files;  // name, data, as extracted
};

class VerdictTest : public ArchiveCliTest {
protected:
    void ExpectWhole(const WholeArchive& c) {
        SCOPED_TRACE(c.what);
        UseArchiveBytes(c.archive);
        Outcome run = Cli("check site.qn --password-stdin");
        EXPECT_EQ(run.status, 0) << run.err;
        run = Cli("decrypt site.qn -o out.zip --password-stdin");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(dir_ / "out.zip"), c.archive);
        run = Cli("list site.qn --password-stdin");
        EXPECT_EQ(run.status, 0) << run.err;
        for (const auto& [name, data] : c.files)
            EXPECT_NE(run.out.find("  " + name + "\n"), std::string::npos) << run.out;
        run = Cli("extract site.qn -C tree --password-stdin");
        EXPECT_EQ(run.status, 0) << run.err;
        for (const auto& [name, data] : c.files) {
            const std::string path = dir_ / "tree/" + name;
            EXPECT_EQ(ReadFile(path), data) << name;
            struct stat st {};
            EXPECT_EQ(::lstat(path.c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        }
        EXPECT_EQ(
            std::system(("rm -rf '" + (dir_ / "tree") + "' '" + (dir_ / "out.zip") + "'").c_str()),
            0);
    }

    // Every command says 164 and names why; decrypt and extract write nothing.
    void ExpectDamaged(const char* what, const std::string& archive, const std::string& why) {
        SCOPED_TRACE(what);
        UseArchiveBytes(archive);
        for (const char* command : {"check", "list", "decrypt", "extract"}) {
            Outcome run = Cli(std::string(command) + " site.qn --password-stdin");
            EXPECT_EQ(run.status, 164) << command << ": " << run.err;
            EXPECT_NE(run.err.find(why), std::string::npos) << command << ": " << run.err;
        }
        ExpectEntries({"site.qn"});
    }
};

TEST_F(VerdictTest, WholeArchivesOfOrdinaryToolsAreWholeForEveryCommand) {
    const std::string comment = "out.comment = b'C' * ";
    const std::string twoEntries = "add('a.txt', b'hello')\nadd('k/b.key', b'key' * 99)\n";
    const std::vector<WholeArchive> cases = {
        // The deflated entry's data starts 50 bytes before a 256 KiB read boundary, where the
        // reader hands over an empty block in the middle of the entry.
        {"an empty block inside an entry",
         MakeZip("import random\nadd('a.bin', b'\\xAA' * (1048576 - 120))\n"
                 "add('b.key', random.Random(1).randbytes(1400) + b'x' * 1445, deflate=True)"),
         {{"b.key", ""}}},
        {"a comment just within libarchive's search",
         MakeZip(twoEntries + comment + "16361"),
         {{"a.txt", "hello"}}},
        {"a comment beyond libarchive's search",
         MakeZip(twoEntries + comment + "16362"),
         {{"a.txt", "hello"}}},
        {"the longest comment", MakeZip(twoEntries + comment + "65535"), {{"a.txt", "hello"}}},
        {"a stored ZIP as the last entry", ArchiveEndingInAnArchive(), {{"outer.txt", ""}}},
        {"names that agree through the Unicode Path field",
         UnicodePathArchive("密钥.key", "__.key"),
         {{"readme.txt", "read me\n"}, {"密钥.key", "windows key\n"}}},
        {"data zip read from a pipe, stored with a FIFO's mode",
         RawZip({RawSpecial("piped.key", S_IFIFO, "key from a pipe\n", 0600)}),
         {{"piped.key", "key from a pipe\n"}}},
        // What the last compressed bytes inflate to is more than the output piece has left.
        {"compressible data just past a piece",
         MakeZip("add('char.bin', b'a' * 262244, deflate=True, level=9)\n"
                 "add('zeros.bin', bytes(524348), deflate=True, level=9)"),
         {{"char.bin", std::string(262244, 'a')}, {"zeros.bin", std::string(524348, '\0')}}},
        // libarchive reads the bzip2 entries, the entry reader the stored one between them.
        {"entries of another method around a stored one",
         MakeZip("for name, method in (('a', zipfile.ZIP_BZIP2), ('m', zipfile.ZIP_STORED),\n"
                 "                     ('b', zipfile.ZIP_BZIP2)):\n"
                 "    out.writestr(zipfile.ZipInfo(name), b'd', compress_type=method)"),
         {{"a", "d"}, {"m", "d"}, {"b", "d"}}},
        {"a data descriptor that only the local header marks",
         Streamed(0),
         {{"s.key", "streamed key\n"}}},
        {"a data descriptor that both headers mark",
         Streamed(kDescriptorBit),
         {{"s.key", "streamed key\n"}}},
        {"a data descriptor that only the central directory marks",
         RawZip({RawFile("a.key", "a"), WithCentralFlags(RawFile("b.key", "b\n"), kDescriptorBit),
                 RawFile("c.key", "c")}),
         {{"b.key", "b\n"}}},
        {"the deflate level's hint in the central directory only",
         RawZip({WithCentralFlags(Deflated(RawFile("b.key", "deflated\n")), 0x0006)}),
         {{"b.key", "deflated\n"}}},
        {"zeros after the end record, as bsdtar pads a pipe",
         RawZip({RawFile("a.key", "a"), RawFile("b.key", "b")}, {.after = std::string(9000, '\0')}),
         {{"b.key", "b"}}},
        {"a byte after the end record",
         RawZip({RawFile("a.key", "a")}, {.after = "\n"}),
         {{"a.key", "a"}}},
        {"a ZIP64 end whose classic record defers every field",
         RawZip({RawFile("a.key", "a"), RawFile("b.key", "b")},
                {.zip64End = true, .allDeferred = true}),
         {{"a.key", "a"}, {"b.key", "b"}}},
        {"a legacy name and a placeholder, one Unicode Path meaning",
         LegacyNameArchive(),
         {{"File 2 - \xC3\xB6.txt", "two\n"}}},
    };
    for (const WholeArchive& c : cases) {
        WholeArchive expected = c;
        // Contents not given above are checked by the byte-identical decrypt only.
        std::erase_if(expected.files, [](const auto& file) { return file.second.empty(); });
        ExpectWhole(expected);
    }
}

TEST_F(VerdictTest, ArchivesCutShortAreDamagedEvenWhenTheyEndInAnotherArchive) {
    const std::string archive = ArchiveEndingInAnArchive();
    for (std::size_t cut : {16, 32, 48, 96}) {
        ExpectDamaged(("cut by " + std::to_string(cut)).c_str(),
                      archive.substr(0, archive.size() - cut), "was cut short");
    }
    // Cut inside the last entry's data: the entry is named.
    const std::size_t innerAt = archive.find("PK\3\4", archive.find("inner.zip") + 9);
    ExpectDamaged("cut inside an entry", archive.substr(0, innerAt + 40),
                  "inner.zip: the archive ends in this entry's data (the package was cut short)");
}

TEST_F(VerdictTest, HeadersThatContradictEachOtherAreDamage) {
    ExpectDamaged("a local header with another method",
                  MakeZip("add('k.pem', b'key' * 500, deflate=True)\n"
                          "patch_local_field('k.pem', 8, 0, 2)"),
                  "k.pem: the central directory and the local header give the entry different "
                  "compression methods");
    for (const auto& [field, value] : {std::pair{14, 0x12345678}, {18, 5}, {22, 5}}) {
        ExpectDamaged(
            ("a zero-length entry's local field at " + std::to_string(field)).c_str(),
            MakeZip("add('a.txt', b'a')\nadd('empty.key')\npatch_local_field('empty.key', " +
                    std::to_string(field) + ", " + std::to_string(value) + ", 4)"),
            "empty.key: the central directory and the local header give the entry a "
            "different CRC-32 or size");
    }
    // A Unicode Path field that means another name than the other header's, and one whose
    // CRC-32 is stale, so that the placeholder is the local header's name after all.
    ExpectDamaged("two meanings", UnicodePathArchive("other.key", "__.key"),
                  "name the entry differently");
    ExpectDamaged("a stale field", UnicodePathArchive("密钥.key", "renamed"),
                  "name the entry differently (the local header says \"__.key\")");
    // Encryption and the name's encoding are the flags that change what the entry is; unzip
    // tells a differing UTF-8 bit too.
    for (const std::uint16_t bit : {std::uint16_t{0x0001}, std::uint16_t{0x0800}}) {
        RawEntry entry = RawFile("b.key", "b");
        entry.localFlags = bit;
        ExpectDamaged(("the local header alone sets " + std::to_string(bit)).c_str(),
                      RawZip({RawFile("a.key", "a"), entry}),
                      "b.key: the central directory and the local header give the entry "
                      "different flags");
    }
}

// Parts of the archive that claim the same bytes, and an end record that is not there: damage
// that leaves nothing missing, named as what it is.
TEST_F(VerdictTest, OverlapsAndAMissingEndRecordAreDamage) {
    // The folder's extra field (a 9-byte time) is declared a byte longer than it is: its header
    // takes the first byte of the next one's signature.
    ExpectDamaged("a header overlapping the next",
                  MakeZip("info = zipfile.ZipInfo('d/')\n"
                          "info.external_attr = (0o40755 << 16) | 0x10\n"
                          "info.extra = struct.pack('<HHBI', 0x5455, 5, 1, 0)\n"
                          "out.writestr(info, b'')\nadd('k.key', b'key')\n"
                          "patch_local_field('d/', 28, 10, 2)"),
                  "d/: the entry's local header and data overlap the next entry's");
    RawEntry unannounced = RawFile("b.key", "b");
    unannounced.localFlags = kDescriptorBit;
    ExpectDamaged("a data descriptor announced, with no room for it",
                  RawZip({RawFile("a.key", "a"), unannounced}),
                  "b.key: the entry's local header and data overlap the central directory");
    // Java deflates each folder to an empty stream (03 00), which unzip inflates.
    std::string folder = MakeZip(
        "out.writestr(zipfile.ZipInfo('d/'), b'', compress_type=zipfile.ZIP_DEFLATED)\n"
        "add('a.txt', b'hello')");
    folder[folder.find("d/") + 2] ^= 0x0e;
    UseArchiveBytes(folder);
    for (const char* command : {"check", "decrypt", "extract"}) {  // list reads no entry's data
        Outcome run = Cli(std::string(command) + " site.qn --password-stdin");
        EXPECT_EQ(run.status, 164) << command << ": " << run.err;
        EXPECT_NE(run.err.find("d/: "), std::string::npos) << command << ": " << run.err;
    }
    std::string zip64 = RawZip({RawFile("a.key", "a"), RawFile("b.key", "b")}, {.zip64End = true});
    zip64[zip64.rfind("PK\6\6") + 24] ^= 0x01;  // this disk's entries
    ExpectDamaged("a ZIP64 end record that contradicts itself", zip64,
                  "the ZIP64 end of central directory record contradicts itself");
    std::string flipped = RawZip({RawFile("a.key", "a"), RawFile("b.key", "b")});
    flipped[flipped.rfind("PK\5\6") + 2] ^= 0x01;
    ExpectDamaged("the end record's signature changed", flipped,
                  "no end of central directory record follows the central directory");
    Outcome run = Cli("check site.qn --password-stdin");
    EXPECT_EQ(run.err.find("cut short"), std::string::npos) << run.err;
}

// The name a Unicode Path field gives counts only while its CRC-32 matches the name beside it:
// a stale one is not the name, for the checks, the listing and the extraction alike.
TEST_F(VerdictTest, TheNameCheckedIsTheNameListedAndWritten) {
    RawEntry entry = RawFile("\xFF\xFE.key", "key\n");
    entry.utf8 = true;
    entry.extra = UnicodePathExtra("evil.txt", "something else");
    UseArchiveBytes(RawZip({RawFile("a.key", "a"), entry}));
    Outcome run = Cli("check site.qn --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    run = Cli("list site.qn --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\\xFF\\xFE.key"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("evil"), std::string::npos) << run.out;
    run = Cli("extract site.qn -C tree --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir_ / "tree/\xFF\xFE.key"), "key\n");
    struct stat st {};
    EXPECT_NE(::lstat((dir_ / "tree/evil.txt").c_str(), &st), 0);
}

// An entry packed with a method the reader lacks is passed over, not a reason to stop: the files
// after it are extracted, and damage behind it is the verdict of every command.
TEST_F(VerdictTest, AnEntryThatCannotBeReadIsPassedOverAndDamageBehindItIsTheVerdict) {
    const std::string lines =
        "add('a.txt', b'first')\nadd_method('w.bin', b'abc', 97)\nadd('z.key', b'last key')\n";
    UseArchive(lines);
    Outcome run = Cli("extract site.qn -C tree --password-stdin");
    EXPECT_EQ(run.status, 166) << run.err;
    EXPECT_NE(run.err.find("w.bin"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir_ / "tree/a.txt"), "first");
    EXPECT_EQ(ReadFile(dir_ / "tree/z.key"), "last key");
    struct stat st {};
    EXPECT_NE(::lstat((dir_ / "tree/w.bin").c_str(), &st), 0);
    EXPECT_EQ(Cli("check site.qn --password-stdin").status, 166);

    std::string damaged = MakeZip(lines);
    damaged[damaged.find("last key")] ^= 0x20;
    UseArchiveBytes(damaged);
    for (const char* command : {"check", "decrypt", "extract -C damaged"}) {
        run = Cli(std::string(command) + " site.qn --password-stdin");
        EXPECT_EQ(run.status, 164) << command << ": " << run.err;
        EXPECT_NE(run.err.find("z.key: ZIP bad CRC"), std::string::npos)
            << command << ": " << run.err;
    }
}

// Devices and sockets stay refused; only the FIFO's mode is data from a pipe.
TEST_F(VerdictTest, DevicesAreStillRefused) {
    UseArchiveBytes(RawZip({RawFile("a.key", "a"), RawSpecial("dev", S_IFCHR)}));
    Outcome run = Cli("extract site.qn --password-stdin");
    EXPECT_EQ(run.status, 167) << run.err;
    ExpectEntries({"site.qn"});
}

}  // namespace

// The same binary gives the same verdicts with the processor's extensions ruled out: CRC-32 by
// the portable table, AES without AES-NI, as on a processor that has neither.
TEST_F(VerdictTest, TheSameVerdictsWithoutTheProcessorsExtensions) {
    const std::string withoutExtensions =
        "QUARN_CPU_FEATURES=none OPENSSL_ia32cap='~0x200000200000000'";
    const std::string lines =
        "import random\nadd('a.bin', random.Random(3).randbytes(300000))\n"
        "add('b.txt', b'text ' * 90000, deflate=True)\n";
    struct Case {
        const char* what;
        std::string archive;
        int status;
    };
    const Case cases[] = {
        {"whole", MakeZip(lines), 0},
        {"a CRC-32 that is not the data's",
         MakeZip(lines + "patch_field('b.txt', 14, 16, 0x1234, 4)"), 164},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseArchiveBytes(c.archive);
        for (const char* command : {"check site.qn", "decrypt site.qn -o out.zip"}) {
            Outcome run =
                Cli(std::string(command) + " --password-stdin", "< password", withoutExtensions);
            EXPECT_EQ(run.status, c.status) << command << ": " << run.err;
        }
        if (c.status == 0) {
            EXPECT_EQ(ReadFile(dir_ / "out.zip"), c.archive);
        }
        EXPECT_EQ(std::system(("rm -f '" + (dir_ / "out.zip") + "'").c_str()), 0);
    }
}
