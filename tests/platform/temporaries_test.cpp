// Named temporaries (where the file system has no unnamed files) never outlive their job: a
// later run removes those of a killed one, and nobody else's files are taken for them. And what the
// final step needs is checked before any work.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/filefaults.h"
#include "platform/fileio.h"
#include "platform/leftovers.h"
#include "platform/outputbatch.h"
#include "tests/support/filesystemkinds.h"
#include "tests/support/logcapture.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::platform;
using namespace quarn::testsupport;

namespace {

// A child process that writes to an output without end, as a long job does. It tells the
// parent once the temporary exists.
class WritingChild {
public:
    struct Options {
        bool namedTemporary = true;
    };
    WritingChild(const std::string& target, ExistingTarget existing, Options options) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            faults::ForbidUnnamedFiles(options.namedTemporary);
            FileError error;
            AtomicOutputFile out;
            if (!out.Open(target, existing, error)) ::_exit(1);
            std::string block(1 << 16, 'x');
            if (!out.Write(block.data(), block.size(), error)) ::_exit(1);
            (void)!::write(ready[1], "r", 1);
            for (;;) {
                (void)out.Write(block.data(), block.size(), error);
                ::usleep(1000);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        started_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~WritingChild() { End(SIGKILL); }

    bool started() const { return started_; }
    // Sends the signal and waits; the signal that ended the child, or 0.
    int End(int signal) {
        if (pid_ <= 0) return 0;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

class TemporariesTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string target_ = dir_ / "out.zip";

    void TearDown() override { faults::ClearFileFaults(); }

    // Opens and drops an output to the target, as the next run does before it fails; how many
    // stale temporaries it removed.
    int NextRun(const std::string& target, ExistingTarget existing) {
        FileError error;
        AtomicOutputFile out;
        EXPECT_TRUE(out.Open(target, existing, error)) << error.Describe();
        return out.staleTemporariesRemoved();
    }
};

// With unnamed files there is nothing to remove: a killed writer leaves neither a partial file
// nor a temporary one.
TEST_F(TemporariesTest, KilledWriterOfAnUnnamedFileLeavesNothingBehind) {
    WriteFile(target_, "old content");
    WritingChild child(target_, ExistingTarget::kReplace, {.namedTemporary = false});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.End(SIGKILL), SIGKILL);
    EXPECT_EQ(ReadFile(target_), "old content");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.zip"});
}

// The temporary of a killed run is removed, and the record that proved it ours; the log says so.
TEST_F(TemporariesTest, NextRunRemovesTheTemporaryOfAKilledOne) {
    const std::string names[] = {"out.zip", std::string(255, 'n')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        std::string target = dir_ / name;
        WritingChild child(target, ExistingTarget::kKeep, {});
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.End(SIGKILL), SIGKILL);
        std::vector<std::string> left = dir_.Entries();
        ASSERT_EQ(left.size(), 2u) << "the temporary and the record of the run";
        const std::string temporary = left[0].rfind(".quarn-run-", 0) == 0 ? left[1] : left[0];
        EXPECT_EQ(temporary.rfind("." + name.substr(0, 200), 0), 0u) << temporary;

        LogCapture log;
        EXPECT_EQ(NextRun(target, ExistingTarget::kKeep), 1);
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
        const std::vector<std::string> lines = log.Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("Removed " + dir_.path() + "/" + temporary) != std::string::npos;
        })) << "each removal is logged";
    }
}

// A temporary made read-only before the kill (an entry of mode 0444; the check bites for a user
// other than root) is still the dead run's, and goes. A file that holds only a part of a record's
// header is no record of ours (ours are never seen before their header is whole): it stays.
TEST_F(TemporariesTest, ReadOnlyTemporariesGoAndPartsOfARecordsHeaderStay) {
    const std::string target = dir_ / "out.zip";
    WritingChild child(target, ExistingTarget::kKeep, {});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.End(SIGKILL), SIGKILL);
    for (const std::string& name : dir_.Entries()) {
        if (name.rfind(".quarn-run-", 0) != 0) {
            ASSERT_EQ(::chmod((dir_ / name).c_str(), 0400), 0);
        }
    }
    WriteFile(dir_ / ".quarn-run-abcd1234", "quarn temp");
    EXPECT_EQ(NextRun(target, ExistingTarget::kKeep), 1);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{".quarn-run-abcd1234"});
    EXPECT_EQ(ReadFile(dir_ / ".quarn-run-abcd1234"), "quarn temp");
}

// A killed replace leaves the old file and a temporary; the next run removes the temporary even
// when it may not replace the file and fails.
TEST_F(TemporariesTest, NextRunThatMayNotReplaceStillRemovesTheTemporary) {
    WriteFile(target_, "old archive");
    WritingChild child(target_, ExistingTarget::kReplace, {});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.End(SIGKILL), SIGKILL);
    ASSERT_EQ(dir_.Entries().size(), 3u) << "the file, a temporary and the record listing it";
    FileError error;
    AtomicOutputFile out;
    EXPECT_FALSE(out.Open(target_, ExistingTarget::kKeep, error));
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.zip"});
    EXPECT_EQ(ReadFile(target_), "old archive");
}

TEST_F(TemporariesTest, TemporaryOfARunningJobIsLeftAlone) {
    WritingChild child(target_, ExistingTarget::kKeep, {});
    ASSERT_TRUE(child.started());
    const std::vector<std::string> during = dir_.Entries();
    ASSERT_EQ(during.size(), 2u) << "a temporary and the record listing it";
    NextRun(target_, ExistingTarget::kKeep);
    faults::ForbidUnnamedFiles(true);
    NextRun(target_, ExistingTarget::kKeep);
    EXPECT_EQ(dir_.Entries(), during);
}

// A user's files of a temporary's shape are kept beside a killed run's leftovers, which go: only
// a name listed in the record of a dead run is ours.
TEST_F(TemporariesTest, UsersFilesOfATemporarysShapeAreKept) {
    const std::vector<std::string> users = {".bashrc.quarn-20240101", ".todo.quarn-backup01",
                                            ".out.zip.quarn-abcdefgh"};
    for (const std::string& name : users)
        WriteFile(dir_ / name, "the user's");
    // Not a record of ours: no header, however well it names a file.
    WriteFile(dir_ / ".quarn-run-abcdefgh", std::string("+.bashrc.quarn-20240101", 24));
    WritingChild child(target_, ExistingTarget::kKeep, {});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.End(SIGKILL), SIGKILL);
    ASSERT_EQ(dir_.Entries().size(), users.size() + 3);

    EXPECT_EQ(NextRun(dir_ / "other.zip", ExistingTarget::kKeep), 1);
    std::vector<std::string> kept = users;
    kept.push_back(".quarn-run-abcdefgh");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir_.Entries(), kept);
    for (const std::string& name : users)
        EXPECT_EQ(ReadFile(dir_ / name), "the user's");
}

// A killed run's record proves its names ours only while they are the single-named regular
// files of ours it made: a name someone has since put a folder at, linked or given away stays.
TEST_F(TemporariesTest, ListedNamesThatAreNoLongerOurFilesAreKeptAndSecondNamesGo) {
    std::vector<std::string> targets = {"folder.zip", "linked.zip"};
    if (::geteuid() == 0) targets.push_back("theirs.zip");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        faults::ForbidUnnamedFiles(true);
        std::vector<std::unique_ptr<AtomicOutputFile>> outputs;
        FileError error;
        for (const std::string& target : targets) {
            outputs.push_back(std::make_unique<AtomicOutputFile>());
            if (!outputs.back()->Open(dir_ / target, ExistingTarget::kKeep, error)) ::_exit(1);
        }
        ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> kept;
    for (const std::string& name : dir_.Entries()) {
        if (name.rfind(".quarn-run-", 0) == 0) continue;
        const std::string path = dir_ / name;
        if (name.rfind(".folder.zip", 0) == 0) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        } else if (name.rfind(".linked.zip", 0) == 0) {
            // A second name, as a kill between the link onto the final name and the removal of
            // the hidden one leaves: the hidden name goes, the data stays under the other.
            ASSERT_EQ(::link(path.c_str(), (dir_ / "second").c_str()), 0);
            kept.push_back("second");
            continue;
        } else {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), targets.size());
    NextRun(target_, ExistingTarget::kKeep);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir_.Entries(), kept);
}

TEST_F(TemporariesTest, FilesThatOnlyLookLikeOursAreKept) {
    std::vector<std::string> kept = {".out.zip.12345678",         ".out.zip.quarn-abc",
                                     ".out.zip.quarn-ABCDEFGH",   ".out.zip.quarn-abcdefgh.old",
                                     ".other.zip.quarn-abcdefgh", "out.zip.quarn-abcdefgh"};
    for (const std::string& name : kept)
        WriteFile(dir_ / name, "someone's");
    // Our pattern, but a folder, or a file with a second name.
    ASSERT_EQ(::mkdir((dir_ / ".out.zip.quarn-folder00").c_str(), 0700), 0);
    WriteFile(dir_ / ".out.zip.quarn-linked00", "someone's");
    ASSERT_EQ(::link((dir_ / ".out.zip.quarn-linked00").c_str(), (dir_ / "second").c_str()), 0);
    kept.insert(kept.end(), {".out.zip.quarn-folder00", ".out.zip.quarn-linked00", "second"});
    if (::geteuid() == 0) {
        WriteFile(dir_ / ".out.zip.quarn-theirs00", "someone else's");
        ASSERT_EQ(::chown((dir_ / ".out.zip.quarn-theirs00").c_str(), 65534, 65534), 0);
        kept.push_back(".out.zip.quarn-theirs00");
    }
    NextRun(target_, ExistingTarget::kKeep);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir_.Entries(), kept);
}

// Between closing the file and putting it in place, the hidden name holds no write lock: a
// second run in that moment must still see it as alive.
TEST_F(TemporariesTest, HiddenNameIsNotTakenForStaleWhileItIsPutInPlace) {
    for (bool namedTemporary : {false, true}) {
        SCOPED_TRACE(namedTemporary ? "named temporary" : "unnamed file");
        std::remove(target_.c_str());
        faults::ForbidUnnamedFiles(namedTemporary);
        faults::OnFileStep([this](faults::FileStep step) {
            if (step == faults::FileStep::kRename) NextRun(target_, ExistingTarget::kKeep);
        });
        FileError error;
        AtomicOutputFile out;
        ASSERT_TRUE(out.Open(target_, ExistingTarget::kKeep, error));
        ASSERT_TRUE(out.Write("archive", 7, error));
        EXPECT_TRUE(out.Commit(error)) << error.Describe();
        faults::OnFileStep({});
        EXPECT_EQ(ReadFile(target_), "archive");
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.zip"});
    }
}

// A kill after the unnamed file got its hidden name and before the rename leaves the whole
// archive under that name; the next run removes it.
TEST_F(TemporariesTest, KillBetweenLinkAndRenameLeavesALinkTheNextRunRemoves) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        faults::OnFileStep([](faults::FileStep step) {
            if (step == faults::FileStep::kRename) ::raise(SIGKILL);
        });
        FileError error;
        AtomicOutputFile out;
        if (out.Open(target_, ExistingTarget::kKeep, error)) {
            if (out.Write("archive", 7, error)) (void)out.Commit(error);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> left = dir_.Entries();
    ASSERT_EQ(left.size(), 2u) << "the hidden name and the record listing it";
    const std::string hidden = left[0].rfind(".quarn-run-", 0) == 0 ? left[1] : left[0];
    EXPECT_EQ(ReadFile(dir_ / hidden), "archive");

    NextRun(target_, ExistingTarget::kKeep);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
}

// What the person would be told, when the output is opened as the unprivileged user nobody.
std::string OpenAsNobody(const std::string& path, ExistingTarget existing) {
    int answer[2];
    if (::pipe(answer) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        const passwd* nobody = ::getpwnam("nobody");
        std::string text = "could not become nobody";
        if (nobody != nullptr && ::setgroups(0, nullptr) == 0 &&
            ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
            ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0) {
            FileError error;
            AtomicOutputFile out;
            text = out.Open(path, existing, error) ? "opened" : error.Describe();
        }
        (void)!::write(answer[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, got);
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    return text;
}

// Folder or file: whichever would refuse the final step refuses at once, and is named.
TEST_F(TemporariesTest, RefusalsOfTheFinalStepComeFirstAndNameWhoRefuses) {
    if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr) {
        GTEST_SKIP() << "needs root to act as the user nobody";
    }
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    struct Case {
        const char* folder;
        mode_t folderMode;
        mode_t fileMode;  // 0: no file there
        ExistingTarget existing;
        std::string (*expected)(const std::string& folder, const std::string& file);
    };
    const Case cases[] = {
        {"sticky", 01777, 0666, ExistingTarget::kReplace,
         [](const std::string&, const std::string& file) {
             return "Access to " + file +
                    " was denied: it belongs to another user, and its folder lets only the owner "
                    "replace it.";
         }},
        {"read-only", 0755, 0666, ExistingTarget::kReplace,
         [](const std::string& folder, const std::string&) {
             return "Access to the folder " + folder + " was denied.";
         }},
        {"read-only-new", 0755, 0, ExistingTarget::kKeep,
         [](const std::string& folder, const std::string&) {
             return "Access to the folder " + folder + " was denied.";
         }},
        {"writable", 0777, 0644, ExistingTarget::kReplace,
         [](const std::string&, const std::string& file) {
             return "Access to " + file + " was denied.";
         }},
    };
    // Each with an unnamed file and with a named temporary, whose record is then the first
    // thing the folder refuses.
    for (const FileSystemKind& kind : {kExt4Like, kVfatLike})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.folder) + ", " + kind.name);
            BehaveAs(kind);
            std::string folder = dir_ / (c.folder + std::string(kind.unnamedFiles ? "" : "-named"));
            std::string file = folder + "/out.zip";
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            if (c.fileMode != 0) {
                WriteFile(file, "root's archive");
                ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
            }
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
            EXPECT_EQ(OpenAsNobody(file, c.existing), c.expected(folder, file));
            if (c.fileMode != 0) {
                EXPECT_EQ(ReadFile(file), "root's archive");
            }
        }
}

// A kill at any moment of the placement leaves the target absent or whole, never empty or
// partial, on every way of placing; the next run leaves nothing of it behind.
TEST_F(TemporariesTest, KillWhileTheTargetTakesItsNameLeavesItWholeOrAbsent) {
    const FileSystemKind kinds[] = {kExt4Like, kNoUnnamedFiles, kNoRenameFlags,
                                    kNoRenameFlagsNoLinks, kUnnamedFilesNoRenameFlags};
    const std::string archive(100000, 'a');
    for (const FileSystemKind& kind : kinds) {
        for (bool batched : {false, true}) {
            for (int nth = 1; nth <= 3; ++nth) {
                SCOPED_TRACE(std::string(kind.name) + (batched ? ", batched" : "") + ", kill " +
                             std::to_string(nth));
                std::remove(target_.c_str());
                pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    BehaveAs(kind);
                    int calls = 0;
                    faults::OnFileStep([&](faults::FileStep step) {
                        if (step == faults::FileStep::kNameTarget && ++calls == nth) {
                            ::raise(SIGKILL);
                        }
                    });
                    FileError error;
                    auto out = std::make_unique<AtomicOutputFile>();
                    if (!out->Open(target_, ExistingTarget::kKeep, error) ||
                        !out->Write(archive.data(), archive.size(), error)) {
                        ::_exit(1);
                    }
                    bool placed = false;
                    if (batched) {
                        OutputBatch batch({});
                        BatchFailure failure;
                        batch.Add(std::move(out), 0);
                        placed = batch.Finish(failure);
                    } else {
                        placed = out->Commit(error);
                    }
                    ::_exit(placed ? 0 : 1);
                }
                int status = 0;
                ::waitpid(child, &status, 0);
                ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0);
                struct stat info {};
                if (::stat(target_.c_str(), &info) == 0) {
                    EXPECT_EQ(ReadFile(target_), archive);
                }
                UniqueFd folder(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY));
                RemoveLeftovers(folder.get(), dir_.path());
                std::vector<std::string> left = dir_.Entries();
                left.erase(std::remove(left.begin(), left.end(), "out.zip"), left.end());
                EXPECT_EQ(left, std::vector<std::string>{});
            }
        }
    }
}

}  // namespace
