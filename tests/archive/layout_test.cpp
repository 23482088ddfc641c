// The layout (our one reading of an archive's structure) against libarchive's whole reader, as
// bsdtar reads archives: every entry's type, size, mode, time and encryption as libarchive gives
// them, for the shapes of entry that decide what a listing shows and an extraction writes. And
// the entries that libarchive decodes for us, read from their own bytes alone, against
// libarchive reading the whole archive.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "archive/methoddecoder.h"
#include "tests/archive/archivefixture.h"
#include "tests/support/libarchivereader.h"
#include "tests/support/tworeaders.h"

using namespace quarn::archive;
using quarn::package::DecryptedView;
using quarn::testsupport::Disagreement;
using quarn::testsupport::ListingDisagreement;
using quarn::testsupport::ListWithLibarchive;
using quarn::testsupport::MakeZip;
using quarn::testsupport::ReadBothWays;
using quarn::testsupport::ReadingPair;

namespace {

class LayoutTest : public ArchiveFixture {
protected:
    std::vector<EntryInfo> ExpectLibarchivesListing(const std::string& archive) {
        Open(archive);
        if (HasFatalFailure()) return {};
        std::vector<EntryInfo> ours = List();
        DecryptedView other(kPassword, log_);
        EXPECT_EQ(other.Open(package_), Outcome::Ok);
        std::vector<EntryInfo> theirs;
        Result oracle = ListWithLibarchive(other, theirs);
        EXPECT_TRUE(oracle.ok()) << oracle.failure.reason;
        EXPECT_EQ(ListingDisagreement(ours, theirs), "");
        return ours;
    }

    // Every file read by our readers and by libarchive; the readings.
    std::vector<ReadingPair> ReadBoth(const std::string& archive) {
        Open(archive);
        if (HasFatalFailure()) return {};
        const std::vector<EntryInfo> entries = List();
        DecryptedView other(kPassword, log_);
        EXPECT_EQ(other.Open(package_), Outcome::Ok);
        std::vector<ReadingPair> pairs = ReadBothWays(*view_, other, entries);
        for (const ReadingPair& pair : pairs)
            EXPECT_EQ(Disagreement(pair), "") << entries[pair.index].name;
        return pairs;
    }
};

// What an entry is and may do comes from the attributes of the system that made it: MS-DOS
// folders and read-only files, Unix modes of every type, systems that give no mode, and names
// whose '/' makes a folder of an entry; its time from the MS-DOS field or the extra fields that
// stand for it.
TEST_F(LayoutTest, TypesModesAndTimesAreAsLibarchiveGivesThem) {
    const char* const cases[] = {
        // MS-DOS: a folder, a read-only file, a read-only folder with and without its '/'.
        "def dos(name, attributes, data=b''):\n"
        "    i = zipfile.ZipInfo(name)\n    i.create_system = 0\n"
        "    i.external_attr = attributes\n    out.writestr(i, data)\n"
        "dos('d/', 0x10)\ndos('ro.txt', 0x01, b'r')\ndos('rod/', 0x11)\ndos('rodir', 0x11)\n"
        "dos('plain.txt', 0x20, b'p')",
        // Unix: set-id bits, a FIFO, a link, a device, a mode of no type, a folder by its mode.
        "def unix(name, mode, data=b''):\n"
        "    i = zipfile.ZipInfo(name)\n    i.create_system = 3\n"
        "    i.external_attr = mode << 16\n    out.writestr(i, data)\n"
        "unix('suid', 0o104755, b'x')\nunix('fifo', 0o010644, b'piped')\n"
        "unix('link', 0o120777, b'target')\nunix('dev', 0o020644)\nunix('notype', 0o644, b'n')\n"
        "unix('folder', 0o040755)\nunix('slash/', 0o100644)\n"
        "i = zipfile.ZipInfo('zero')\ni.create_system = 3\nout.writestr(i, b'z')\n"
        "patch_field('zero', None, 38, 0, 4)",
        // Systems that give no mode (NTFS, OS X, VM/CMS).
        "for system, name in ((11, 'ntfs.txt'), (19, 'osx.txt'), (4, 'vmcms.txt')):\n"
        "    i = zipfile.ZipInfo(name)\n    i.create_system = system\n"
        "    i.external_attr = 0x20\n    out.writestr(i, b'k')",
        // Times: MS-DOS only, the extended timestamp, the old Info-ZIP Unix field, both (the last
        // stands), one before 1970, and a timestamp that gives no modification time.
        "def timed(name, extra, when=(2001, 2, 3, 4, 5, 6)):\n"
        "    i = zipfile.ZipInfo(name, when)\n    i.extra = extra\n    out.writestr(i, b't')\n"
        "timed('dos.txt', b'', (1999, 12, 31, 23, 59, 58))\n"
        "timed('ut.txt', struct.pack('<HHBi', 0x5455, 5, 1, 1700000000))\n"
        "timed('ux.txt', struct.pack('<HHii', 0x5855, 8, 1, 1600000000))\n"
        "timed('both.txt', struct.pack('<HHBiHHii', 0x5455, 5, 1, 1700000000,"
        " 0x5855, 8, 1, 1600000000))\n"
        "timed('early.txt', struct.pack('<HHBi', 0x5455, 5, 1, -86400 * 400))\n"
        "timed('atime.txt', struct.pack('<HHBi', 0x5455, 5, 2, 1700000000))",
        // Encrypted entries, and ZIP64 sizes.
        "add_zipcrypto('secret.key', b'key material')\nadd64('big.bin', b'z' * 70000)",
    };
    for (const char* lines : cases) {
        SCOPED_TRACE(lines);
        ExpectLibarchivesListing(MakeZip(lines));
    }
}

// Entries of the other methods are handed to libarchive as their own bytes behind a header made
// for them: whole ones come out as libarchive reads them in the archive, and damage in the data
// or a CRC-32 changed in both headers gets libarchive's verdict too.
TEST_F(LayoutTest, OtherMethodsAreDecodedAsLibarchiveReadsThem) {
    const std::string entries =
        "import random\nr = random.Random(3)\n"
        "for method in (zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):\n"
        "    for size in (1, 5000, 300000):\n"
        "        out.writestr(f'{method}-{size}.bin', r.randbytes(size // 2) * 2,"
        " compress_type=method)\n"
        "add('stored.txt', b'between them')\n";
    std::vector<ReadingPair> whole = ReadBoth(MakeZip(entries));
    ASSERT_EQ(whole.size(), 7u);
    for (const ReadingPair& pair : whole)
        EXPECT_EQ(pair.entryReader.outcome, Outcome::Ok);

    // A byte of bzip2 data changed: the first entry's data starts past its 30-byte header and
    // its name.
    std::string data = MakeZip(
        "import random\nr = random.Random(3)\n"
        "out.writestr('a.bin', r.randbytes(40000), compress_type=zipfile.ZIP_BZIP2)\n"
        "add('b.txt', b'b')");
    ASSERT_GT(data.size(), 35u + 2000u);
    data[35 + 2000] = static_cast<char>(data[35 + 2000] ^ 0x01);
    const std::string crc = MakeZip(
        "out.writestr('a.bin', b'abc' * 999, compress_type=zipfile.ZIP_LZMA)\n"
        "patch_field('a.bin', 14, 16, 0x12345678, 4)");
    for (const std::string* archive : {static_cast<const std::string*>(&data), &crc}) {
        std::vector<ReadingPair> pairs = ReadBoth(*archive);
        ASSERT_FALSE(pairs.empty());
        EXPECT_EQ(pairs[0].entryReader.outcome, Outcome::ArchiveDamaged)
            << pairs[0].entryReader.reason;
    }
}

// What no reader here has is told from the layout, in the words libarchive tells it in.
TEST_F(LayoutTest, MethodsNoReaderHasAreToldInLibarchivesWords) {
    std::vector<ReadingPair> pairs = ReadBoth(MakeZip(
        "add_method('w.bin', b'abc', 97)\nadd_method('d.bin', b'abc', 9)\nadd('ok.txt', b'ok')"));
    ASSERT_EQ(pairs.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pairs[i].entryReader.outcome, Outcome::UnsupportedMethod);
        EXPECT_EQ(pairs[i].entryReader.reason, pairs[i].libarchive.reason);
    }
    EXPECT_EQ(pairs[2].entryReader.outcome, Outcome::Ok);
}

// Reads that a source serves, as where they start and how many bytes.
class RecordingSource : public quarn::package::RandomAccessSource {
public:
    explicit RecordingSource(quarn::package::RandomAccessSource& inner) : inner_(inner) {}
    std::uint64_t size() const override { return inner_.size(); }
    std::int64_t ReadAt(std::uint64_t offset, unsigned char* out, std::size_t count) override {
        const std::int64_t got = inner_.ReadAt(offset, out, count);
        if (got > 0) reads.emplace_back(offset, static_cast<std::uint64_t>(got));
        return got;
    }
    Outcome readResult() const override { return inner_.readResult(); }
    const quarn::package::Failure& failure() const override { return inner_.failure(); }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;

private:
    quarn::package::RandomAccessSource& inner_;
};

// libarchive is shown the entry's bytes and nothing else of the archive: no look at its end, no
// header of another entry, so that the archive's stream is read once and in order.
TEST_F(LayoutTest, DecoderReadsTheEntrysBytesAndNothingElse) {
    Open(MakeZip(
        "import random\nr = random.Random(5)\nadd('first.bin', r.randbytes(200000))\n"
        "out.writestr('middle.bin', r.randbytes(150000) * 2, compress_type=zipfile.ZIP_BZIP2)\n"
        "add('last.bin', r.randbytes(100000))"));
    const std::vector<EntryInfo> entries = List();
    ASSERT_EQ(entries.size(), 3u);
    const EntryInfo& middle = entries[1];
    RecordingSource recording(*view_);
    MethodDecoder decoder(recording);
    quarn::package::Failure failure;
    std::uint64_t total = 0;
    Outcome result = decoder.Read(
        middle,
        [&total](const void*, std::size_t size) {
            total += size;
            return Outcome::Ok;
        },
        failure);
    ASSERT_EQ(result, Outcome::Ok) << failure.reason;
    EXPECT_EQ(total, 300000u);
    std::uint64_t read = 0;
    for (const auto& [offset, count] : recording.reads) {
        EXPECT_GE(offset, middle.data.offset);
        EXPECT_LE(offset + count, middle.data.offset + middle.data.compressedSize);
        read += count;
    }
    EXPECT_EQ(read, middle.data.compressedSize);
}

// A worker given a run of small entries reads them through windows of the archive, but never
// past the run's last data: what lies beyond is other workers' to decrypt. The run's entries
// still come whole (each reading checks its CRC-32), and without the limit the reader does look
// further, so the limit is what keeps it in.
TEST_F(LayoutTest, ARunOfSmallEntriesIsReadNoFurtherThanItsData) {
    Open(
        MakeZip("import random\nr = random.Random(7)\n"
                "for i in range(300):\n    add('f%03d' % i, r.randbytes(100 + i))"));
    const std::vector<EntryInfo> entries = List();
    ASSERT_EQ(entries.size(), 300u);
    const auto furthest = [&](bool limited) {
        RecordingSource recording(*view_);
        ListedEntryReader reader(recording, entries);
        if (limited) reader.ReadOnly(100, 120);
        const DataSink discard = [](const void*, std::size_t) { return Outcome::Ok; };
        for (std::size_t i = 100; i < 120; ++i) {
            quarn::package::Failure failure;
            EXPECT_EQ(reader.Read(i, discard, failure), Outcome::Ok) << failure.reason;
        }
        std::uint64_t end = 0;
        for (const auto& [offset, count] : recording.reads) {
            EXPECT_GE(offset, entries[100].data.offset);
            end = std::max(end, offset + count);
        }
        return end;
    };
    const std::uint64_t dataEnd = entries[119].data.offset + entries[119].data.compressedSize;
    EXPECT_EQ(furthest(true), dataEnd);
    EXPECT_GT(furthest(false), dataEnd);
}

}  // namespace

namespace {

// The archive with its central directory records in the reverse order, the end record as it was.
std::string WithDirectoryReversed(const std::string& archive) {
    const std::size_t start = archive.find("PK\x01\x02");
    const std::size_t end = archive.rfind("PK\x05\x06");
    std::vector<std::string> records;
    for (std::size_t at = start; at < end;) {
        auto le16 = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(archive[i]) |
                                            static_cast<unsigned char>(archive[i + 1]) << 8);
        };
        const std::size_t length = 46 + le16(at + 28) + le16(at + 30) + le16(at + 32);
        records.push_back(archive.substr(at, length));
        at += length;
    }
    std::string reversed = archive.substr(0, start);
    for (auto record = records.rbegin(); record != records.rend(); ++record)
        reversed += *record;
    return reversed + archive.substr(end);
}

// A directory that lists the entries in another order than their local headers stand in (as a
// tool that sorts names may write it) is the same archive: the layout is in the headers' order,
// as libarchive reads it, every entry whole; the rules between neighbours hold in that order.
TEST_F(LayoutTest, DirectoryInAnotherOrderIsReadInTheHeadersOrder) {
    const std::string archive = WithDirectoryReversed(MakeZip(
        "add('a.key', b'a' * 3000, deflate=True)\nadd('b.key', b'b')\nadd('c/', kind='dir')\n"
        "add('c/d.key', b'd' * 70000)"));
    const std::vector<EntryInfo> entries = ExpectLibarchivesListing(archive);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "a.key");
    EXPECT_EQ(entries[3].name, "c/d.key");
    for (const ReadingPair& pair : ReadBoth(archive))
        EXPECT_EQ(pair.entryReader.outcome, Outcome::Ok);

    // Two records of one local header, the second named as the first, found whatever the order.
    const std::string shared = WithDirectoryReversed(MakeZip(
        "add('a.txt', b'x')\nadd('b.txt', b'x')\nrename_in_central_directory('b.txt', 'a.txt')\n"
        "patch_field('b.txt', None, 42, 0, 4)"));
    Open(shared);
    std::vector<EntryInfo> listed;
    Result result = ListEntries(*view_, listed);
    EXPECT_EQ(result.outcome, Outcome::ArchiveDamaged);
    EXPECT_NE(result.failure.reason.find("share one local header"), std::string::npos)
        << result.failure.reason;
}

}  // namespace

namespace {

std::string EntryFields(const EntryInfo& e) {
    return std::string(e.name) + " " + std::to_string(e.size) + " " + std::to_string(e.mtime) +
           " " + std::to_string(e.data.offset) + " " + std::to_string(e.data.compressedSize) + " " +
           std::to_string(e.data.crc) + " " + std::to_string(e.data.method) + " " +
           std::to_string(e.data.flags) + " " + std::to_string(e.mode) + " " +
           std::to_string(static_cast<int>(e.type)) + " " +
           std::to_string(static_cast<int>(e.encoding)) + (e.encrypted ? " encrypted" : "");
}

// Twelve stored entries of 20,000 bytes, each header a read of its own, and the damage named.
std::string TwelveEntries(const std::string& damage) {
    return MakeZip(
        "import random\nr = random.Random(3)\n"
        "for i in range(12):\n    add('f%02d' % i, bytes(r.getrandbits(8) for _ in "
        "range(20000)))\n" +
        damage);
}

// The local headers checked on lanes, a stretch at a time, give the layout of the check in
// order, and its first fault with the same words, wherever the stretches end: damage in the
// first or the last entry of a stretch, between two stretches (a header that two records share,
// data running into the next stretch's first header), two faults in two stretches, and a
// directory in another order than the headers.
TEST_F(LayoutTest, LanesGiveTheLayoutAndTheFirstFaultOfTheListingInOrder) {
    const std::string f04 = std::to_string(4 * (30 + 3 + 20000));
    const std::string cases[] = {
        "",
        "patch_local_field('f00', 30, 0x5858, 2)",
        "patch_local_field('f03', 8, 8, 2)",
        "patch_local_field('f06', 30, 0x5858, 2)",
        "patch_local_field('f11', 8, 8, 2)",
        "patch_local_field('f08', 8, 8, 2)\npatch_local_field('f03', 30, 0x5858, 2)",
        "rename_in_central_directory('f05', 'f04')\npatch_field('f05', None, 42, " + f04 + ", 4)",
        "patch_field('f05', 18, 20, 20300, 4)",
        "patch_field('f11', 18, 20, 20300, 4)",
    };
    for (const std::string& damage : cases) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "damage: " << damage << (reversed ? ", directory reversed" : ""));
            const std::string archive = TwelveEntries(damage);
            Open(reversed ? WithDirectoryReversed(archive) : archive);
            std::vector<EntryInfo> inOrder;
            const Result expected = ListEntries(*view_, inOrder);
            for (std::size_t stretch : {1, 2, 3, 5}) {
                SCOPED_TRACE(::testing::Message() << "stretches of " << stretch);
                ViewLanes views(*view_, 3);
                ReadingLanes lanes = views.lanes();
                lanes.stretch = stretch;
                int runs = 0;
                lanes.run = [&](const auto& work) {
                    ++runs;
                    views.Run(work);
                };
                std::vector<EntryInfo> onLanes;
                const Result got = ListEntries(*view_, onLanes, lanes);
                EXPECT_EQ(runs, 1) << "the lanes were not used";
                EXPECT_EQ(got.outcome, expected.outcome);
                EXPECT_EQ(got.failure.entry, expected.failure.entry);
                EXPECT_EQ(got.failure.reason, expected.failure.reason);
                ASSERT_EQ(onLanes.size(), inOrder.size());
                for (std::size_t i = 0; i < inOrder.size(); ++i)
                    EXPECT_EQ(EntryFields(onLanes[i]), EntryFields(inOrder[i])) << "entry " << i;
            }
            if (damage.empty()) {
                EXPECT_EQ(expected.outcome, Outcome::Ok);
            } else {
                EXPECT_EQ(expected.outcome, Outcome::ArchiveDamaged) << "the damage was not made";
            }
        }
    }
}

}  // namespace
