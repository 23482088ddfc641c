#include "archive/extractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/archive/archivefixture.h"

using namespace quarn::archive;
using quarn::testsupport::FileExists;
using quarn::testsupport::MakeZip;
using quarn::testsupport::ReadFile;
using quarn::testsupport::WriteFile;

namespace {

class ExtractorTest : public ArchiveFixture {
protected:
    std::string out_ = dir_ / "out";
    quarn::package::Failure failure_;
    ExtractSummary summary_;

    int Extract(bool replace = false) {
        std::vector<EntryInfo> entries = List();
        failure_ = {};
        summary_ = {};
        return ExtractEntries(*view_, entries, {out_, replace}, summary_, failure_);
    }

    // Every path below the folder (relative, sorted), so that a stray file shows.
    std::vector<std::string> Tree(const std::string& root) {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            paths.push_back(std::filesystem::relative(entry.path(), root).string());
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    unsigned Mode(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
};

TEST_F(ExtractorTest, WritesFilesAndFoldersByteForByteNoWiderThanTheirOwner) {
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 % 251);
    WriteFile(dir_ / "big", big);
    Open(MakeZip("big = open('" + dir_ / "big" + R"(', 'rb').read()
add('keys/', kind='dir', mode=0o755)
add('keys/server.key', big, deflate=True, mode=0o644)
add('sealed/', kind='dir', mode=0o500)
add('sealed/inside.txt', b'written before the folder closed')
add('keys/readonly.pem', b'ro', mode=0o400)
add('tool', b'#!', mode=0o4755)
add('deep/er/file.txt', b'made its folders')
add_raw('密钥/服务器.key'.encode('cp936'), b'windows')
)"));
    ASSERT_EQ(Extract(), DECRYPT_OK) << failure_.entry << ": " << failure_.reason;
    EXPECT_EQ(summary_.files, 6u);
    EXPECT_TRUE(ReadFile(out_ + "/keys/server.key") == big);
    EXPECT_EQ(ReadFile(out_ + "/deep/er/file.txt"), "made its folders");
    EXPECT_EQ(ReadFile(out_ + "/密钥/服务器.key"), "windows");
    EXPECT_EQ(Mode(out_), 0700u);
    EXPECT_EQ(Mode(out_ + "/keys"), 0700u);
    EXPECT_EQ(Mode(out_ + "/deep/er"), 0700u);
    EXPECT_EQ(Mode(out_ + "/sealed"), 0500u);
    EXPECT_EQ(ReadFile(out_ + "/sealed/inside.txt"), "written before the folder closed");
    EXPECT_EQ(Mode(out_ + "/keys/server.key"), 0600u);
    EXPECT_EQ(Mode(out_ + "/keys/readonly.pem"), 0400u);
    EXPECT_EQ(Mode(out_ + "/tool"), 0600u);  // no set-id, no execute for anyone else
    struct stat info {};
    ASSERT_EQ(::stat((out_ + "/tool").c_str(), &info), 0);
    struct tm parts {};
    ::localtime_r(&info.st_mtime, &parts);
    EXPECT_EQ(parts.tm_year + 1900, 2024);
    EXPECT_EQ(Tree(out_),
              (std::vector<std::string>{"deep", "deep/er", "deep/er/file.txt", "keys",
                                        "keys/readonly.pem", "keys/server.key", "sealed",
                                        "sealed/inside.txt", "tool", "密钥", "密钥/服务器.key"}));
    ::chmod((out_ + "/sealed").c_str(), 0700);  // so that the fixture can clean up as any user
}

// A hostile archive is refused before anything is written, and nothing lands outside DIR.
TEST_F(ExtractorTest, HostileEntriesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::string lines;
        const char* entry;
    };
    const std::string absolute = dir_ / "absolute.txt";
    const Case cases[] = {
        {"parent folder", "add('ok.txt', b'1')\nadd('../x', b'escape')", "../x"},
        {"parent folder inside", "add('a/../../x', b'escape')", "a/../../x"},
        {"absolute name", "add('" + absolute + "', b'escape')", nullptr},
        {"symbolic link, then a file through it",
         "add('link', b'" + dir_.path() +
             "', kind='symlink', mode=0o777)\n"
             "add('link/x', b'escape')",
         "link"},
        {"character device", "add('tty', kind='chardev', mode=0o666)", "tty"},
        {"the same name twice", "add('k', b'first')\nadd('k', b'second')", "k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(MakeZip("add('first.txt', b'harmless')\n" + c.lines));
        EXPECT_EQ(Extract(), ZIP_ERR_UNSAFE_ENTRY);
        if (c.entry != nullptr) {
            EXPECT_EQ(failure_.entry, c.entry);
        }
        EXPECT_FALSE(FileExists(out_));
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"site.qn"});
    }
}

TEST_F(ExtractorTest, SymbolicLinkAlreadyInTheFolderIsNotFollowed) {
    ASSERT_EQ(::mkdir((dir_ / "elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), (out_ + "/keys").c_str()), 0);
    Open(MakeZip("add('keys/server.key', b'secret')"));
    for (bool replace : {false, true}) {
        EXPECT_EQ(Extract(replace), ZIP_ERR_UNSAFE_ENTRY);
        EXPECT_EQ(failure_.entry, "keys/server.key");
        EXPECT_TRUE(Tree(dir_ / "elsewhere").empty());
    }
}

TEST_F(ExtractorTest, ExistingFileIsReplacedOnlyWhenAllowed) {
    ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
    WriteFile(out_ + "/b.txt", "old");
    Open(MakeZip("add('a.txt', b'new a')\nadd('b.txt', b'new b')"));
    EXPECT_EQ(Extract(), ZIP_ERR_EXISTS);
    EXPECT_EQ(failure_.entry, "b.txt");
    EXPECT_EQ(Tree(out_), std::vector<std::string>{"b.txt"});  // not even a.txt was written
    EXPECT_EQ(ReadFile(out_ + "/b.txt"), "old");

    ASSERT_EQ(Extract(true), DECRYPT_OK) << failure_.reason;
    EXPECT_EQ(ReadFile(out_ + "/a.txt"), "new a");
    EXPECT_EQ(ReadFile(out_ + "/b.txt"), "new b");
    EXPECT_EQ(Mode(out_ + "/b.txt"), 0600u);
    EXPECT_EQ(Tree(out_), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A fault found part way leaves the files before it, complete, and nothing of the one it hit.
TEST_F(ExtractorTest, FailurePartWayLeavesNoHalfWrittenFile) {
    std::string archive = MakeZip(
        "add('a.txt', b'complete')\nadd('b.bin', b'0123456789' * 100000)\nadd('c.txt', b'c')");
    archive[archive.find("0123456789") + 900000] = 'X';
    Open(archive);
    EXPECT_EQ(Extract(), ZIP_ERR_DAMAGED);
    EXPECT_EQ(failure_.entry, "b.bin");
    EXPECT_NE(failure_.reason.find("CRC"), std::string::npos) << failure_.reason;
    EXPECT_EQ(Tree(out_), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ReadFile(out_ + "/a.txt"), "complete");
}

TEST_F(ExtractorTest, FolderWhoseParentIsMissingIsAFileError) {
    out_ = dir_ / "missing/out";
    Open(MakeZip("add('a.txt', b'x')"));
    EXPECT_EQ(Extract(), DECRYPT_ERR_OPEN);
    EXPECT_EQ(failure_.reason, out_ + " was not found.");
}

}  // namespace
