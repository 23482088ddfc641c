#include "archive/extractor.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "platform/filefaults.h"
#include "tests/archive/archivefixture.h"
#include "tests/support/filesystemkinds.h"
#include "tests/support/logcapture.h"
#include "tests/support/outcomes.h"

using namespace quarn::archive;
namespace faults = quarn::platform::faults;
using faults::FileStep;
using quarn::testsupport::BehaveAs;
using quarn::testsupport::FileExists;
using quarn::testsupport::FileSystemKind;
using quarn::testsupport::kCommonFileSystems;
using quarn::testsupport::MakeZip;
using quarn::testsupport::ReadFile;
using quarn::testsupport::WriteFile;

namespace {

class ExtractorTest : public ArchiveFixture {
protected:
    void TearDown() override { faults::ClearFileFaults(); }

    std::string out_ = dir_ / "out";
    quarn::package::Failure failure_;
    ExtractSummary summary_;

    Outcome Extract(bool replace = false, std::size_t threads = 1) {
        std::vector<EntryInfo> entries = List();
        summary_ = {};
        Result result = ExtractEntries(*view_, entries, {out_, replace, threads, {}}, summary_);
        failure_ = std::move(result.failure);
        return result.outcome;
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
    ASSERT_EQ(Extract(), Outcome::Ok) << failure_.entry << ": " << failure_.reason;
    EXPECT_EQ(summary_.files, 6u);
    EXPECT_TRUE(ReadFile(out_ + "/keys/server.key") == big);
    EXPECT_EQ(ReadFile(out_ + "/deep/er/file.txt"), "made its folders");
    EXPECT_EQ(ReadFile(out_ + "/密钥/服务器.key"), "windows");
    EXPECT_EQ(Mode(out_), 0700u);
    EXPECT_EQ(Mode(out_ + "/keys"), 0700u);
    EXPECT_EQ(Mode(out_ + "/deep/er"), 0700u);
    // Folders this run creates stay 0700 whatever the archive says: narrower, the owner could
    // not read or enter what was extracted into them.
    EXPECT_EQ(Mode(out_ + "/sealed"), 0700u);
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
        EXPECT_EQ(Extract(), Outcome::UnsafeEntry);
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
        EXPECT_EQ(Extract(replace), Outcome::UnsafeEntry);
        EXPECT_EQ(failure_.entry, "keys/server.key");
        EXPECT_TRUE(Tree(dir_ / "elsewhere").empty());
    }
}

TEST_F(ExtractorTest, ExistingFileIsReplacedOnlyWhenAllowed) {
    ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
    WriteFile(out_ + "/b.txt", "old");
    Open(MakeZip("add('a.txt', b'new a')\nadd('b.txt', b'new b')"));
    EXPECT_EQ(Extract(), Outcome::OutputExists);
    EXPECT_EQ(failure_.entry, "b.txt");
    EXPECT_EQ(Tree(out_), std::vector<std::string>{"b.txt"});  // not even a.txt was written
    EXPECT_EQ(ReadFile(out_ + "/b.txt"), "old");

    ASSERT_EQ(Extract(true), Outcome::Ok) << failure_.reason;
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
    EXPECT_EQ(Extract(), Outcome::ArchiveDamaged);
    EXPECT_EQ(failure_.entry, "b.bin");
    EXPECT_NE(failure_.reason.find("CRC"), std::string::npos) << failure_.reason;
    EXPECT_EQ(Tree(out_), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ReadFile(out_ + "/a.txt"), "complete");
}

// The folder that is missing is named, not the one that was to be made in it.
TEST_F(ExtractorTest, FolderWhoseParentIsMissingIsAFileError) {
    out_ = dir_ / "missing/out";
    Open(MakeZip("add('a.txt', b'x')"));
    EXPECT_EQ(Extract(), Outcome::OpenFailed);
    EXPECT_EQ(failure_.reason, "Couldn't create folder " + out_ + ": The folder " +
                                   dir_ / "missing" + " was not found.");
}

std::string ManyFiles(int count) {
    return MakeZip("for i in range(" + std::to_string(count) +
                   "):\n    add('d%d/f%03d' % (i % 3, i), b'file %d ' % i * 50)");
}

std::string ContentOf(int i) {
    std::string one = "file " + std::to_string(i) + " ";
    std::string content;
    for (int k = 0; k < 50; ++k)
        content += one;
    return content;
}

// Every file below the folder holds what its name says, whole; no temporary is left.
void ExpectWholeFilesOnly(const std::string& root, std::size_t expected) {
    // A failed run leaves no folder it made for files that never came, the root among them.
    if (!std::filesystem::exists(root)) {
        EXPECT_EQ(expected, 0u) << root << " is gone";
        return;
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        ASSERT_NE(name.front(), '.') << "a temporary was left: " << entry.path();
        if (!entry.is_regular_file()) continue;
        ++files;
        const int i = std::stoi(name.substr(1));
        EXPECT_EQ(ReadFile(entry.path()), ContentOf(i)) << entry.path();
    }
    EXPECT_EQ(files, expected);
}

TEST_F(ExtractorTest, ExtractsOnFileSystemsWithoutUnnamedFilesOrHardLinks) {
    std::string archive = ManyFiles(30);
    for (const FileSystemKind& kind : kCommonFileSystems) {
        SCOPED_TRACE(kind.name);
        std::filesystem::remove_all(out_);
        Open(archive);
        BehaveAs(kind);
        ASSERT_EQ(Extract(), Outcome::Ok) << failure_.entry << ": " << failure_.reason;
        EXPECT_EQ(summary_.files, 30u);
        ExpectWholeFilesOnly(out_, 30);
        EXPECT_EQ(Mode(out_ + "/d0/f000"), 0600u);
        EXPECT_EQ(Extract(), Outcome::OutputExists);
        ASSERT_EQ(Extract(true), Outcome::Ok) << failure_.entry << ": " << failure_.reason;
        ExpectWholeFilesOnly(out_, 30);
    }
}

// Without leave, a file that appears at a target while the archive is extracted is kept: the
// files before it stay, those after it are not written.
TEST_F(ExtractorTest, FileThatAppearsMeanwhileIsKeptOnEveryFileSystem) {
    std::string archive = ManyFiles(12);
    for (const FileSystemKind& kind : kCommonFileSystems) {
        SCOPED_TRACE(kind.name);
        std::filesystem::remove_all(out_);
        Open(archive);
        BehaveAs(kind);
        int opened = 0;
        faults::OnFileStep([&](FileStep step) {
            if (step == FileStep::kOpenOutput && ++opened == 6) {
                WriteFile(out_ + "/d2/f005", "saved meanwhile");
            }
        });
        EXPECT_EQ(Extract(), Outcome::OutputExists);
        faults::OnFileStep({});
        EXPECT_EQ(failure_.entry, "d2/f005");
        EXPECT_EQ(failure_.reason, out_ + "/d2/f005 exists; use --force");
        EXPECT_EQ(ReadFile(out_ + "/d2/f005"), "saved meanwhile");
        std::filesystem::remove(out_ + "/d2/f005");
        ExpectWholeFilesOnly(out_, 5);
    }
}

// A stop between entries or buffers ends the extraction: what was complete stays, whole, the
// entry being written leaves nothing.
TEST_F(ExtractorTest, StopLeavesTheCompletedFilesAndNothingPartial) {
    for (const FileSystemKind& kind : kCommonFileSystems) {
        SCOPED_TRACE(kind.name);
        std::filesystem::remove_all(out_);
        Open(ManyFiles(20));
        BehaveAs(kind);
        std::atomic<bool> cancel{false};
        view_->SetCancel(&cancel);
        int opened = 0;
        faults::OnFileStep([&](FileStep step) {
            if (step == FileStep::kOpenOutput && ++opened == 8) cancel.store(true);
        });
        EXPECT_EQ(Extract(), Outcome::Cancelled);
        faults::OnFileStep({});
        // The eighth was complete when the stop came; the ninth was never begun.
        EXPECT_EQ(summary_.files, 8u);
        ExpectWholeFilesOnly(out_, 8);
    }
}

// The format has no checksum: files read from a package that changed meanwhile could mix two
// versions, and are never put in place.
TEST_F(ExtractorTest, PackageThatChangesMeanwhileGivesNoFileMadeFromIt) {
    Open(ManyFiles(10));
    int opened = 0;
    faults::OnFileStep([&](FileStep step) {
        if (step == FileStep::kOpenOutput && ++opened == 4) {
            WriteFile(package_, ReadFile(package_) + "more");
        }
    });
    EXPECT_EQ(Extract(), Outcome::OpenFailed);
    EXPECT_NE(failure_.reason.find("changed while it was read"), std::string::npos)
        << failure_.reason;
    ExpectWholeFilesOnly(out_, 0);
}

// A folder swapped for a symbolic link while the files are written is never written through;
// that is a failure of the run, not a refusal of the archive: files before it stay.
TEST_F(ExtractorTest, FolderReplacedByASymbolicLinkMeanwhileIsNotWrittenThrough) {
    ASSERT_EQ(::mkdir((dir_ / "elsewhere").c_str(), 0700), 0);
    Open(MakeZip("add('b/1', b'one')\nadd('a/1', b'two')\nadd('b/2', b'three')"));
    int opened = 0;
    faults::OnFileStep([&](FileStep step) {
        if (step != FileStep::kOpenOutput || ++opened != 2) return;
        ASSERT_EQ(::rename((out_ + "/b").c_str(), (out_ + "/moved").c_str()), 0);
        ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), (out_ + "/b").c_str()), 0);
    });
    EXPECT_EQ(Extract(), Outcome::OpenFailed);
    EXPECT_EQ(failure_.entry, "b/2");
    EXPECT_EQ(failure_.reason, out_ +
                                   "/b was replaced by a symbolic link during extraction; nothing "
                                   "was written through it");
    EXPECT_TRUE(Tree(dir_ / "elsewhere").empty());
    EXPECT_EQ(ReadFile(out_ + "/a/1"), "two");
    EXPECT_EQ(ReadFile(out_ + "/moved/1"), "one");  // its folder was open before the swap
}

// The data of a batch is made durable before any of its files takes its name; when that fails
// none does.
TEST_F(ExtractorTest, FailedSyncPutsNoFileInPlace) {
    for (const FileSystemKind& kind : kCommonFileSystems) {
        SCOPED_TRACE(kind.name);
        std::filesystem::remove_all(out_);
        Open(ManyFiles(10));
        BehaveAs(kind);
        faults::FailFileStep(FileStep::kFlush, EIO);
        EXPECT_EQ(Extract(), Outcome::OpenFailed);
        EXPECT_NE(failure_.reason.find("I/O error"), std::string::npos) << failure_.reason;
        ExpectWholeFilesOnly(out_, 0);
    }
}

TEST_F(ExtractorTest, ExistingFoldersKeepTheirModesAndNewOnesAreOwnerOnlyWhateverTheUmask) {
    ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
    Open(
        MakeZip("add('new/', kind='dir', mode=0o777)\nadd('new/deeper/k', b'k')\n"
                "add('./', kind='dir', mode=0o000)"));
    mode_t previous = ::umask(0277);
    Outcome result = Extract();
    ::umask(previous);
    ASSERT_EQ(result, Outcome::Ok) << failure_.entry << ": " << failure_.reason;
    EXPECT_EQ(Mode(out_), 0755u);
    EXPECT_EQ(Mode(out_ + "/new"), 0700u);
    EXPECT_EQ(Mode(out_ + "/new/deeper"), 0700u);
    EXPECT_EQ(ReadFile(out_ + "/new/deeper/k"), "k");
}

// A kill while the files take their names leaves each file whole or absent, on every file system;
// the next run removes what the killed one left, even the run that refuses to go on because
// files are there, and with --force completes the rest.
TEST_F(ExtractorTest, KillWhileFilesTakeTheirNamesLeavesEachWholeOrAbsent) {
    const std::string archive = ManyFiles(30);
    for (const FileSystemKind& kind : kCommonFileSystems) {
        for (int nth : {1, 17}) {
            SCOPED_TRACE(std::string(kind.name) + ", kill at name " + std::to_string(nth));
            std::filesystem::remove_all(out_);
            Open(archive);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                BehaveAs(kind);
                int named = 0;
                faults::OnFileStep([&](FileStep step) {
                    if (step == FileStep::kNameTarget && ++named == nth) ::raise(SIGKILL);
                });
                (void)Extract();
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status));
            std::size_t placed = 0;
            bool leftovers = false;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(out_)) {
                const std::string name = entry.path().filename().string();
                if (name.front() == '.') {
                    leftovers = true;
                } else if (entry.is_regular_file()) {
                    ++placed;
                    EXPECT_EQ(ReadFile(entry.path()), ContentOf(std::stoi(name.substr(1))))
                        << entry.path();
                }
            }
            EXPECT_EQ(placed, static_cast<std::size_t>(nth - 1));
            if (kind.unnamedFiles) continue;  // nothing to leave: the files had no names
            EXPECT_TRUE(leftovers);

            BehaveAs(kind);
            EXPECT_EQ(Extract(), placed > 0 ? Outcome::OutputExists : Outcome::Ok);
            if (placed > 0) {
                ExpectWholeFilesOnly(out_, placed);
                ASSERT_EQ(Extract(true), Outcome::Ok) << failure_.reason;
            }
            ExpectWholeFilesOnly(out_, 30);
        }
    }
}

// A time the file system will not set is a warning in the log; the file is written all the same.
TEST_F(ExtractorTest, TimeThatCannotBeSetIsAWarning) {
    Open(MakeZip("add('a.txt', b'x')"));
    faults::FailFileStep(FileStep::kSetTime, EPERM);
    quarn::testsupport::LogCapture log;
    ASSERT_EQ(Extract(), Outcome::Ok) << failure_.reason;
    EXPECT_EQ(ReadFile(out_ + "/a.txt"), "x");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":WARNING:The file keeps the time it was written: Access to " + out_ +
                            "/a.txt was denied"),
              std::string::npos)
        << lines[0];
}

// Where the folder folds case, names that differ only in case would be one file: the archive is
// refused before anything is written, with or without --force, as a name twice is. Where it
// keeps case, they are different files.
TEST_F(ExtractorTest, NamesThatDifferOnlyInCaseAreRefusedWhereTheFolderFoldsCase) {
    struct Case {
        const char* script;
        const char* entry;  // refused where case folds
        std::size_t files;  // extracted where it does not
    };
    const Case cases[] = {
        {"add('readme.txt', b'r')\nadd('Key.pem', b'1')\nadd('key.pem', b'2')", "key.pem", 3},
        {"add('Keys/a.pem', b'1')\nadd('keys/A.pem', b'2')", "keys/A.pem", 2},
        {"add('K', b'1')\nadd('k/x', b'2')", "k/x", 2},
        {"add('\u00c4.txt', b'1')\nadd('\u00e4.txt', b'2')", "\u00e4.txt", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Open(MakeZip(c.script));
        for (bool replace : {false, true}) {
            std::filesystem::remove_all(out_);
            faults::FoldCase(true);
            EXPECT_EQ(Extract(replace), Outcome::UnsafeEntry);
            EXPECT_EQ(failure_.entry, c.entry);
            EXPECT_NE(failure_.reason.find("in letters of another case"), std::string::npos)
                << failure_.reason;
            EXPECT_FALSE(std::filesystem::exists(out_));
            faults::FoldCase(false);
            ASSERT_EQ(Extract(replace), Outcome::Ok) << failure_.reason;
            EXPECT_EQ(summary_.files, c.files);
        }
    }
    // Folders that differ only in case are one folder there, which is no conflict.
    std::filesystem::remove_all(out_);
    Open(MakeZip("add('Keys/a.pem', b'1')\nadd('keys/b.pem', b'2')"));
    faults::FoldCase(true);
    EXPECT_EQ(Extract(), Outcome::Ok) << failure_.reason;
}

}  // namespace

// On several workers, large entries give the same files as on one thread, and a fault or a stop
// leaves the files of the plan before it, whole, and none after it: what is in place is always a
// beginning of the plan.
TEST_F(ExtractorTest, LargeEntriesOnWorkersGiveTheSameFilesAndStops) {
    const std::string lines = R"(
chunk = (bytes(range(251)) * 2400)[:600000]
for i in range(12):
    add('big/f%02d' % i, chunk[i:] + chunk[:i], deflate=(i % 3 == 0))
)";
    auto contentOf = [](std::size_t i) {
        std::string content(600000, '\0');
        for (std::size_t k = 0; k < content.size(); ++k)
            content[k] = static_cast<char>((k + i) % content.size() % 251);
        return content;
    };
    auto expectFiles = [&](std::size_t least, std::size_t most) {
        std::size_t found = 0;
        for (std::size_t i = 0; i < 12; ++i) {
            const std::string path = out_ + "/big/f" + (i < 10 ? "0" : "") + std::to_string(i);
            if (!std::filesystem::exists(path)) continue;
            EXPECT_EQ(found, i) << path << " is in place, a file before it is not";
            ++found;
            EXPECT_EQ(ReadFile(path), contentOf(i)) << path;
        }
        EXPECT_GE(found, least);
        EXPECT_LE(found, most);
    };
    struct Case {
        const char* name;
        std::string patch;  // the archive's damage, if any
        int stopAtOpen;     // the output opened when the stop comes; 0 for none
        bool diskFills;     // writes fail once three files' bytes are written
        Outcome result;
        std::size_t files;    // on one thread; on workers, the files being written when the
        std::size_t orFiles;  // stop or the full disk comes may be anywhere in the plan
        bool exactOnWorkers;
    };
    const Case cases[] = {
        {"whole", "", 0, false, Outcome::Ok, 12, 12, true},
        {"a damaged entry", "patch_field('big/f07', 14, 16, 0x1234, 4)", 0, false,
         Outcome::ArchiveDamaged, 7, 7, true},
        {"a stop", "", 4, false, Outcome::Cancelled, 3, 3, false},
        {"a full disk", "", 0, true, Outcome::OpenFailed, 3, 3, false},
    };
    for (std::size_t threads : {1, 2, 8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " threads");
            std::filesystem::remove_all(out_);
            Open(MakeZip(lines + c.patch));
            std::atomic<bool> cancel{false};
            view_->SetCancel(&cancel);
            std::atomic<int> opened{0};
            faults::OnFileStep([&](FileStep step) {
                if (step == FileStep::kOpenOutput && ++opened == c.stopAtOpen) cancel.store(true);
            });
            if (c.diskFills) faults::FailFileStep(FileStep::kWrite, ENOSPC, 3 * 600000 + 1000);
            EXPECT_EQ(Extract(false, threads), c.result)
                << failure_.entry << ": " << failure_.reason;
            faults::ClearFileFaults();
            if (c.result == Outcome::ArchiveDamaged) {
                EXPECT_EQ(failure_.entry, "big/f07");
            }
            const bool exact = threads == 1 || c.exactOnWorkers;
            expectFiles(exact ? c.files : 0, c.orFiles);
            if (std::filesystem::exists(out_)) {
                EXPECT_EQ(Tree(out_).size(), summary_.files + (summary_.files > 0 ? 1 : 0))
                    << "a stray file, or a folder made for nothing";
            }
        }
    }
}

// Many small entries in several folders, cut into stretches among the workers: the same tree as
// on one thread; damage leaves exactly the files before it; a file that cannot be read is passed
// over wherever it lies, the first in the plan's order named, damage behind it the verdict.
TEST_F(ExtractorTest, ManyEntriesOnWorkersKeepThePlansOrderAndItsFirstFault) {
    // Of one length, so that no name is the start of another's (the fixture patches by name).
    auto name = [](int i) {
        std::string number = std::to_string(i);
        return "d" + std::to_string(i % 7) + "/f" + std::string(4 - number.size(), '0') + number;
    };
    struct Case {
        const char* what;
        std::vector<int> damaged;
        std::vector<int> unreadable;
        Outcome result;
        int entry;      // the entry named, -1 for none
        int filesUpTo;  // files before this one in place (but the unreadable ones)
    };
    constexpr int kCount = 600;
    const Case cases[] = {
        {"whole", {}, {}, Outcome::Ok, -1, kCount},
        {"damaged in the middle", {300}, {}, Outcome::ArchiveDamaged, 300, 300},
        {"damaged twice", {451, 77}, {}, Outcome::ArchiveDamaged, 77, 77},
        {"unreadable twice", {}, {40, 550}, Outcome::UnsupportedMethod, 40, kCount},
        {"unreadable, then damaged", {500}, {40}, Outcome::ArchiveDamaged, 500, 500},
    };
    for (const Case& c : cases) {
        std::string lines;
        for (int d = 0; d < 7; ++d)
            lines += "add('d" + std::to_string(d) + "/', kind='dir')\n";
        for (int i = 0; i < kCount; ++i) {
            const bool unreadable =
                std::find(c.unreadable.begin(), c.unreadable.end(), i) != c.unreadable.end();
            const std::string data =
                "b'entry " + std::to_string(i) + "\\n' * " + std::to_string(1 + i % 50);
            lines += unreadable ? "add_method('" + name(i) + "', " + data + ", 99)\n"
                                : "add('" + name(i) + "', " + data +
                                      ", deflate=" + (i % 2 ? "True" : "False") + ")\n";
        }
        // A folder of the archive's own after every file: there only when they all came first.
        lines += "add('late/', kind='dir')\n";
        for (int i : c.damaged)
            lines += "patch_field('" + name(i) + "', 14, 16, 0x1234, 4)\n";
        Open(MakeZip(lines));
        for (std::size_t threads : {1, 3, 8}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << threads << " threads");
            std::filesystem::remove_all(out_);
            EXPECT_EQ(Extract(false, threads), c.result) << failure_.reason;
            EXPECT_EQ(failure_.entry, c.entry < 0 ? "" : name(c.entry));
            std::size_t expected = 0;
            for (int i = 0; i < kCount; ++i) {
                const bool unreadable =
                    std::find(c.unreadable.begin(), c.unreadable.end(), i) != c.unreadable.end();
                const bool there = i < c.filesUpTo && !unreadable;
                EXPECT_EQ(FileExists(out_ + "/" + name(i)), there) << name(i);
                if (there) ++expected;
            }
            EXPECT_EQ(summary_.files, expected);
            EXPECT_EQ(FileExists(out_ + "/late"), c.filesUpTo == kCount);
        }
    }
}
