// What a killed run leaves, a user's own files beside it, and failures told for what failed:
// through quarn-cli, as a script meets them. The kills come at the exact moment a file step
// begins, from the build of quarn-cli with the fault seams; every run after them is the real one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/clifixture.h"
#include "tests/support/packagemaker.h"
#include "tests/support/rawzip.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipmaker.h"

using namespace quarn::testsupport;

namespace {

// Every step of the file layer, as the seamed build names them.
const char* const kFileSteps[] = {
    "open-input", "lock",  "read",   "length",         "open-output", "write",   "flush",
    "link",       "close", "rename", "directory-sync", "name-target", "set-time"};
// What the file system lacks: nothing (ext4), unnamed files (CIFS, NFSv3), all that the
// placement prefers (vfat, exFAT).
const char* const kFileSystems[] = {"ext4", "named", "vfat"};
// No run meets a step more often; a kill at a later one never comes.
constexpr int kMostOccurrences = 64;
// How a run ended by SIGKILL is told, as a shell tells it.
constexpr int kKilled = 128 + 9;

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class LeftoversTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        WriteFile(dir_ / "wrong", "not the password\n");
    }

    // quarn-cli with the fault seams, set by `environment` (stepseams.cpp). The shell gives
    // way to it, and has no word to say of a kill.
    Outcome Seamed(const std::string& environment, const std::string& arguments) {
        return Run(QUARN_CLI_SEAMS, arguments, "", "exec env " + environment);
    }

    // A package of `archive` with one byte of an entry's data changed: its CRC-32 fails.
    void WriteDamaged(const std::string& name, const std::string& archive, std::size_t at) {
        std::string package = MakePackage(kPassword, archive);
        package[16 + at] ^= 0x01;
        WriteFile(dir_ / name, package);
    }

    // The names below `folder` that are not a final name: temporaries and records, which begin
    // with a dot; each must be owner-only while it is there.
    std::vector<std::string> HiddenBelow(const std::string& folder) {
        std::vector<std::string> hidden;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.path().filename().string().front() != '.') continue;
            hidden.push_back(entry.path().string());
            EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path() << " is readable by others";
        }
        return hidden;
    }
};

// A decrypt --force killed as any file step begins, on any file system, leaves OUTPUT as it was
// or whole; the next run into that folder removes what it left, whatever that run decides: a
// refusal because OUTPUT exists, a wrong password, a damaged package.
TEST_F(LeftoversTest, NextDecryptRemovesWhatAKilledOneLeftWhateverItDecides) {
    WriteDamaged("damaged.qn", archive_, archive_.size() / 2);
    struct Rerun {
        const char* name;
        const char* arguments;
        int status;
    };
    const Rerun reruns[] = {
        {"refused without --force", "decrypt site.qn --password-file password", 1},
        {"wrong password", "decrypt site.qn --force --password-file wrong", 163},
        {"damaged package", "decrypt damaged.qn -o site.zip --force --password-file password", 164},
    };
    for (const char* fileSystem : kFileSystems) {
        for (const char* step : kFileSteps) {
            bool reached = true;
            for (int nth = 1; reached && nth <= kMostOccurrences; ++nth) {
                for (const Rerun& rerun : reruns) {
                    SCOPED_TRACE(std::string(fileSystem) + ": killed at " + step + " " +
                                 std::to_string(nth) + ", then " + rerun.name);
                    WriteFile(dir_ / "site.zip", "earlier archive");
                    ASSERT_EQ(::chmod((dir_ / "site.zip").c_str(), 0644), 0);
                    const std::string kill = "QUARN_TEST_FILE_SYSTEM=" + std::string(fileSystem) +
                                             " QUARN_TEST_KILL_AT=" + step + ":" +
                                             std::to_string(nth);
                    Outcome killed =
                        Seamed(kill, "decrypt site.qn --force --password-file password");
                    if (killed.status != kKilled) {
                        EXPECT_EQ(killed.status, 0) << killed.err;
                        reached = false;
                        break;
                    }
                    const std::string atOutput = ReadFile(dir_ / "site.zip");
                    EXPECT_TRUE(atOutput == "earlier archive" || atOutput == archive_)
                        << "OUTPUT neither as it was nor whole";
                    HiddenBelow(dir_.path());

                    Outcome next = Cli(rerun.arguments, "");
                    EXPECT_EQ(next.status, rerun.status) << next.err;
                    ExpectEntries({"damaged.qn", "site.qn", "site.zip", "wrong"});
                    EXPECT_EQ(ReadFile(dir_ / "site.zip"), atOutput);
                }
            }
            EXPECT_FALSE(reached) << step << " met more than " << kMostOccurrences << " times";
        }
    }
}

// The same for extract --force over files already there, in DIR and folders below it: a wrong
// password, refused before any entry is known, still removes what the killed run left in every
// folder below DIR.
TEST_F(LeftoversTest, NextExtractRemovesWhatAKilledOneLeftWhateverItDecides) {
    const std::string archive = MakeZip(
        "add('a.pem', b'a' * 3000)\nadd('d0/b.pem', b'b' * 3000)\n"
        "add('d0/d1/c.pem', b'c' * 3000)");
    WriteFile(package_, MakePackage(kPassword, archive));
    WriteDamaged("damaged.qn", archive, archive.find(std::string(3000, 'c')) + 1500);
    struct Rerun {
        const char* name;
        const char* arguments;
        int status;
    };
    const Rerun reruns[] = {
        {"refused without --force", "extract site.qn -C out --password-file password", 168},
        {"wrong password", "extract site.qn -C out --force --password-file wrong", 163},
        {"damaged package", "extract damaged.qn -C out --force --password-file password", 164},
    };
    const std::string out = dir_ / "out";
    for (const char* fileSystem : kFileSystems) {
        for (const char* step : kFileSteps) {
            bool reached = true;
            for (int nth = 1; reached && nth <= kMostOccurrences; ++nth) {
                for (const Rerun& rerun : reruns) {
                    SCOPED_TRACE(std::string(fileSystem) + ": killed at " + step + " " +
                                 std::to_string(nth) + ", then " + rerun.name);
                    std::filesystem::remove_all(out);
                    ASSERT_EQ(Cli("extract site.qn -C out --password-file password", "").status, 0);
                    const std::string kill = "QUARN_TEST_FILE_SYSTEM=" + std::string(fileSystem) +
                                             " QUARN_TEST_KILL_AT=" + step + ":" +
                                             std::to_string(nth);
                    Outcome killed =
                        Seamed(kill, "extract site.qn -C out --force --password-file password");
                    if (killed.status != kKilled) {
                        EXPECT_EQ(killed.status, 0) << killed.err;
                        reached = false;
                        break;
                    }
                    HiddenBelow(out);

                    Outcome next = Cli(rerun.arguments, "");
                    EXPECT_EQ(next.status, rerun.status) << next.err;
                    EXPECT_EQ(HiddenBelow(out), std::vector<std::string>{});
                    EXPECT_EQ(ReadFile(out + "/a.pem"), std::string(3000, 'a'));
                    EXPECT_EQ(ReadFile(out + "/d0/b.pem"), std::string(3000, 'b'));
                    EXPECT_EQ(ReadFile(out + "/d0/d1/c.pem"), std::string(3000, 'c'));
                }
            }
            EXPECT_FALSE(reached) << step << " met more than " << kMostOccurrences << " times";
        }
    }
}

// Files of the user's own that bear a record's name but not its whole header are no record of
// ours: every decrypt and extract into their folder, whatever it decides, leaves them as they
// are.
TEST_F(LeftoversTest, UsersFilesNamedLikeARecordAreKept) {
    struct Case {
        const char* name;
        const char* content;
        mode_t mode;
    };
    const Case cases[] = {
        {".quarn-run-empty000", "", 0600},
        {".quarn-run-readonly", "", 0444},
        {".quarn-run-q0000000", "q", 0600},
        {".quarn-run-quarn000", "quarn", 0644},
        {".quarn-run-nonewlin", "quarn temporaries 1", 0600},
    };
    ASSERT_EQ(::mkdir((dir_ / "keys").c_str(), 0700), 0);
    for (const Case& c : cases) {
        WriteFile(dir_ / ("keys/" + std::string(c.name)), c.content);
        ASSERT_EQ(::chmod((dir_ / ("keys/" + std::string(c.name))).c_str(), c.mode), 0);
    }
    struct Run {
        const char* arguments;
        int status;
    };
    const Run runs[] = {
        {"decrypt site.qn -o keys --password-file password", 0},
        {"decrypt site.qn -o keys --force --password-file wrong", 163},
        {"extract site.qn -C keys --password-file password", 0},
        {"extract site.qn -C keys --force --password-file wrong", 163},
    };
    for (const Run& run : runs) {
        Outcome outcome = Cli(run.arguments, "");
        EXPECT_EQ(outcome.status, run.status) << run.arguments << ": " << outcome.err;
        for (const Case& c : cases) {
            const std::string path = dir_ / ("keys/" + std::string(c.name));
            EXPECT_TRUE(FileExists(path)) << run.arguments << " removed " << c.name;
            EXPECT_EQ(ReadFile(path), c.content) << c.name;
            EXPECT_EQ(ModeOf(path), static_cast<unsigned>(c.mode)) << c.name;
        }
    }
}

// Each failure names what failed and why, under its own outcome: never the package for a folder
// that is missing, never a missing file for a name no file can have, and a package that changed
// while it was read is told as that, whatever its reading then found.
TEST_F(LeftoversTest, EachFailureNamesWhatFailedUnderItsOwnOutcome) {
    const std::string nul(1, '\0');
    WriteFile(dir_ / "nul.qn", MakePackage(kPassword, RawZip({RawFile(nul, "x")})));
    WriteFile(
        dir_ / "inner-nul.qn",
        MakePackage(kPassword, RawZip({RawFile("a.pem", "a"), RawFile("b" + nul + "c", "x")})));
    WriteFile(dir_ / "deep.qn",
              MakePackage(kPassword, MakeZip("add('d0/f', b'f' * 3000)\nadd('d0/d1/g', b'g')")));
    const std::string halves =
        "add('a.bin', bytes(range(256)) * 400)\nadd('b.bin', bytes(range(256)) * 400)";
    // The same size and header, other bytes, written over the package while check reads it: all
    // but its first and last KiB.
    const std::string read = MakePackage(kPassword, MakeZip(halves));
    std::string other = read;
    for (std::size_t i = 16 + 1024; i + 1024 < read.size(); ++i)
        other[i] = static_cast<char>(other[i] ^ 0x5a);
    WriteFile(dir_ / "other.qn", other);
    WriteFile(dir_ / "overwrite.sh", "dd if=other.qn of=read.qn conv=notrunc status=none\n");
    // More than one buffer of decrypt's, so that it reads again after its first write.
    WriteFile(dir_ / "large.qn",
              MakePackage(kPassword, MakeZip("add('large.bin', bytes(range(256)) * 8192)")));
    struct Case {
        const char* name;
        std::string environment;  // for the seamed build; empty: the real quarn-cli
        std::string arguments;
        int status;
        std::string line;
        std::vector<std::string> extracted = {};  // what stays in ex/, which goes when empty
    };
    const Case cases[] = {
        {"DIR in a missing folder", "", "extract site.qn -C missing/dir", 1,
         "文件打开失败 (1): Couldn't create folder missing/dir: The folder missing was not "
         "found."},
        {"OUTPUT in a missing folder", "", "decrypt site.qn -o missing/dir/x.zip", 1,
         "文件打开失败 (1): Couldn't open output file: The folder missing/dir was not found."},
        {"an entry named NUL", "", "extract nul.qn -C ex", 167,
         "归档中有不安全的条目 (167): nul.qn: \\x00: the name holds a NUL byte, which no file "
         "name can"},
        {"a NUL inside a name", "", "extract inner-nul.qn -C ex", 167,
         "归档中有不安全的条目 (167): inner-nul.qn: b\\x00c: the name holds a NUL byte, which "
         "no file name can"},
        {"a full disk", "QUARN_TEST_FAIL_AT=write:" + std::to_string(ENOSPC),
         "extract deep.qn -C ex", 1,
         "文件打开失败 (1): d0/f: There is not enough space on the disk to write ex/d0/f."},
        {"a full disk after the first file",
         "QUARN_TEST_FAIL_AT=write:" + std::to_string(ENOSPC) + ":3000",
         "extract deep.qn -C ex",
         1,
         "文件打开失败 (1): d0/d1/g: There is not enough space on the disk to write ex/d0/d1/g.",
         {"d0", "d0/f"}},
        {"the package overwritten while check reads it",
         "QUARN_TEST_RUN_AT=read:5 QUARN_TEST_RUN='bash overwrite.sh'", "check read.qn", 1,
         "文件打开失败 (1): Read package file failed: read.qn changed while it was read."},
        {"the package cut short while decrypt reads it",
         "QUARN_TEST_RUN_AT=write:1 QUARN_TEST_RUN='truncate -s 1100000 large.qn'",
         "decrypt large.qn -o large.zip", 1,
         "文件打开失败 (1): Read package file failed: large.qn changed while it was read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir_ / "read.qn", read);
        const std::string arguments = c.arguments + " --password-file password";
        Outcome run = c.environment.empty() ? Cli(arguments, "") : Seamed(c.environment, arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.line + "\n");
        // Of a failed extraction the files complete before it stay, and no folder it made for
        // files that never came.
        if (c.extracted.empty()) {
            EXPECT_FALSE(FileExists(dir_ / "ex")) << "ex/ stays";
        } else {
            std::vector<std::string> tree;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "ex"))
                tree.push_back(std::filesystem::relative(entry.path(), dir_ / "ex").string());
            std::sort(tree.begin(), tree.end());
            EXPECT_EQ(tree, c.extracted);
            std::filesystem::remove_all(dir_ / "ex");
        }
        EXPECT_FALSE(FileExists(dir_ / "missing"));
        EXPECT_FALSE(FileExists(dir_ / "large.zip"));
    }
}

}  // namespace
