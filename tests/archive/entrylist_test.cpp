/*
 * Checks what listing an archive through the decrypted view reports: names and their encodings,
 * types, sizes, mode and time, or the failure when headers disagree or cannot be read. Each test
 * builds a ZIP from script lines, opens it as a package and lists it. Where success is expected
 * the test uses List(), which fails on any other outcome; where a failure is expected it calls
 * ListEntries itself to look at the outcome and reason.
 */
#include "archive/entrylist.h"

#include "tests/archive/archivefixture.h"
#include "tests/support/outcomes.h"

using namespace quarn::archive;
using quarn::testsupport::MakeZip;

namespace {

class EntryListTest : public ArchiveFixture {};

TEST_F(EntryListTest, ListsStoredDeflatedAndFolderEntries) {
    Open(MakeZip(R"(
add('keys/', kind='dir', mode=0o755)
add('keys/server.key', b'k' * 5000, deflate=True)
add('readme.txt', b'hello', mode=0o644)
)"));
    std::vector<EntryInfo> entries = List();
    // Ends the test on a wrong count, since the checks below index into the list.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "keys/");
    EXPECT_EQ(entries[0].type, EntryType::kDirectory);
    EXPECT_EQ(entries[1].name, "keys/server.key");
    EXPECT_EQ(entries[1].type, EntryType::kFile);
    EXPECT_TRUE(entries[1].sizeKnown);
    EXPECT_EQ(entries[1].size, 5000u);
    EXPECT_EQ(entries[2].size, 5u);
    EXPECT_EQ(entries[2].mode, 0644u);
    // A ZIP's basic timestamp carries no zone, so the time is compared as local time: 10:30 is
    // expected whatever zone the test runs in.
    struct tm parts {};
    std::time_t mtime = static_cast<std::time_t>(entries[2].mtime);
    ::localtime_r(&mtime, &parts);
    EXPECT_EQ(parts.tm_year + 1900, 2024);
    EXPECT_EQ(parts.tm_hour, 10);
    EXPECT_EQ(parts.tm_min, 30);
}

TEST_F(EntryListTest, Zip64ArchiveIsListed) {
    // 70000 bytes would fit the ordinary 32-bit size fields, so the size alone does not call for
    // ZIP64 records.
    Open(MakeZip("add64('big.bin', b'z' * 70000)"));
    std::vector<EntryInfo> entries = List();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "big.bin");
    EXPECT_EQ(entries[0].size, 70000u);
}

// UTF-8 wins whenever the bytes are UTF-8; CP936 is tried only for names that are not; a name
// that is neither keeps its bytes and is shown escaped.
TEST_F(EntryListTest, NamesAreUtf8OrCp936OrTheirBytes) {
    Open(MakeZip(R"(
add('密钥/服务器.key', b'flagged')
add_raw('密钥/服务器.key'.encode('cp936'), b'windows')
add_raw('证书.pem'.encode('utf-8'), b'unflagged utf-8')
add_raw(b'\xff\xfe\x80.bin', b'neither')
add_raw(b'line\nbreak', b'control')
)"));
    std::vector<EntryInfo> entries = List();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "密钥/服务器.key");
    EXPECT_EQ(entries[0].encoding, NameEncoding::kUtf8);
    // The same text as the first entry, reached from different bytes: both are listed, and
    // encoding tells them apart.
    EXPECT_EQ(entries[1].name, "密钥/服务器.key");
    EXPECT_EQ(entries[1].encoding, NameEncoding::kCp936);
    EXPECT_EQ(entries[2].name, "证书.pem");
    EXPECT_EQ(entries[2].encoding, NameEncoding::kUtf8);
    // 0xFF starts no character in UTF-8 or in CP936, so neither decoding can succeed.
    EXPECT_EQ(entries[3].name, "\xff\xfe\x80.bin");
    EXPECT_EQ(entries[3].encoding, NameEncoding::kBytes);
    // The name itself keeps its raw bytes; escapes appear only in the printable form, where a line
    // break inside a name cannot split the output.
    EXPECT_EQ(PrintableName(entries[3]), "\\xFF\\xFE\\x80.bin");
    EXPECT_EQ(PrintableName(entries[4]), "line\\nbreak");
}

// The UTF-8 flag promises what the bytes may not keep: such a name is still the entry's name,
// kept as its bytes, never an empty one.
TEST_F(EntryListTest, NameFlaggedUtf8ThatIsNotKeepsItsBytes) {
    // This literal is not raw, so the doubled backslashes leave the escapes for the script to turn
    // into bytes.
    Open(MakeZip("add_raw_flagged(b'\\xff\\xfe.key', b'k')\nadd('ok.txt', b'o')"));
    std::vector<EntryInfo> entries = List();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "\xff\xfe.key");
    EXPECT_EQ(entries[0].encoding, NameEncoding::kBytes);
    EXPECT_EQ(PrintableName(entries[0]), "\\xFF\\xFE.key");
    // The listing goes on past the badly flagged name.
    EXPECT_EQ(entries[1].name, "ok.txt");
}

// A tool that reads the central directory and one that reads the local headers must never see
// two different archives.
TEST_F(EntryListTest, CentralDirectoryAndLocalHeaderThatDisagreeAreADamagedArchive) {
    struct Case {
        const char* lines;
        const char* entry;
    };
    // Each new name is as long as the one it replaces, so no length or offset shifts and only the
    // name bytes disagree. In the second case the new name does exist in the archive, so an entry
    // has to be compared with its own local header. The failure carries the central directory's
    // name.
    const Case cases[] = {
        {"add('benign.txt', b'x')\nrename_in_central_directory('benign.txt', '../evil.tx')",
         "../evil.tx"},
        {"add('a.txt', b'a')\nadd('b.txt', b'b')\nrename_in_central_directory('b.txt', 'a.txt')",
         "a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Open(MakeZip(c.lines));
        std::vector<EntryInfo> entries;
        Result listed = ListEntries(*view_, entries);
        EXPECT_EQ(listed.outcome, Outcome::ArchiveDamaged);
        EXPECT_EQ(listed.failure.entry, c.entry);
        EXPECT_NE(listed.failure.reason.find("name the entry differently"), std::string::npos)
            << listed.failure.reason;
    }
}

TEST_F(EntryListTest, DamagedCentralDirectoryIsADamagedArchive) {
    std::string archive = MakeZip("add('a.txt', b'hello')");
    // The signature that starts a central directory entry; the local header before it starts with
    // PK\x03\x04 and is not matched.
    std::size_t central = archive.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // Only the signature's third byte changes, so the archive keeps its length and its end record
    // still points here.
    archive[central + 2] = 'X';
    Open(archive);
    std::vector<EntryInfo> entries;
    Result listed = ListEntries(*view_, entries);
    EXPECT_EQ(listed.outcome, Outcome::ArchiveDamaged);
    EXPECT_FALSE(listed.failure.reason.empty());
}

}  // namespace
