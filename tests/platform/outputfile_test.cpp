// How an output is put in place: never over a file without leave, on every file system path, with
// owner-only permissions and names of any length the file system accepts.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/filefaults.h"
#include "platform/fileio.h"
#include "tests/support/filesystemkinds.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::platform;
using namespace quarn::testsupport;

namespace {

// Every kind of file system the output knows a way around.
constexpr FileSystemKind kFileSystems[] = {kExt4Like, kNoUnnamedFiles, kNoRenameFlags,
                                           kNoRenameFlagsNoLinks, kUnnamedFilesNoRenameFlags};

// Gives each test a fresh folder and a target path in it. Most tests run the same steps once for
// each simulated file system, so what one turn leaves at the target must be removed or overwritten
// before the next.
class OutputFileTest : public ::testing::Test {
protected:
    TempDir dir_;
    // Must stay below dir_: members are initialised in the order of declaration, and this path is
    // built from the folder.
    std::string target_ = dir_ / "out.zip";

    // The faults are set through free functions and not held by the fixture, so they have to be
    // cleared here or they would reach the next test. GoogleTest runs this after a failed ASSERT
    // too.
    void TearDown() override { faults::ClearFileFaults(); }

    // Writes `content` to `path` through an output; false with `error` set when a step fails.
    static bool Produce(const std::string& path, ExistingTarget existing,
                        const std::string& content, FileError& error) {
        // Local on purpose: the output is destroyed on return, so a caller that lists the folder
        // afterwards sees what a finished or failed run leaves. The && chain stops at the first
        // step that fails, so a failed Open is never followed by a Write.
        AtomicOutputFile out;
        return out.Open(path, existing, error) &&
               out.Write(content.data(), content.size(), error) && out.Commit(error);
    }

    static unsigned ModeOf(const std::string& path) {
        // Zeroed first, so a failed stat yields mode 0, which matches none of the expected modes.
        // The mask drops the file type bits: 0100600 becomes 0600.
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
};

TEST_F(OutputFileTest, FileThatAppearsBeforeTheCommitIsKeptWithoutLeaveToReplace) {
    for (const FileSystemKind& kind : kFileSystems) {
        SCOPED_TRACE(kind.name);
        BehaveAs(kind);
        // Clears what the previous file system's turn left; on the first turn there is nothing to
        // remove, and the result is ignored.
        std::remove(target_.c_str());
        FileError error;
        {
            AtomicOutputFile out;
            ASSERT_TRUE(out.Open(target_, ExistingTarget::kKeep, error)) << error.Describe();
            ASSERT_TRUE(out.Write("archive", 7, error));
            // The file arrives after Open has succeeded, so a check made at opening cannot notice
            // it; the refusal has to come from Commit itself.
            WriteFile(target_, "saved meanwhile");
            EXPECT_FALSE(out.Commit(error));
            EXPECT_EQ(error.Describe(), target_ + " already exists.");
        }
        EXPECT_EQ(ReadFile(target_), "saved meanwhile");
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.zip"});

        // With nothing in the way, every path puts the archive there.
        std::remove(target_.c_str());
        EXPECT_TRUE(Produce(target_, ExistingTarget::kKeep, "archive", error)) << error.Describe();
        EXPECT_EQ(ReadFile(target_), "archive");
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.zip"});
    }
}

// Four runs into one absent output: one archive arrives, the other three fail and say so.
TEST_F(OutputFileTest, ConcurrentOutputsToOneAbsentPathLeaveOneWinner) {
    for (const FileSystemKind& kind : kFileSystems) {
        SCOPED_TRACE(kind.name);
        BehaveAs(kind);
        std::remove(target_.c_str());
        std::vector<std::unique_ptr<AtomicOutputFile>> outputs;
        FileError error;
        // The loop variable is itself the one-byte content, '0' to '3', so the file later tells
        // which run won. All four are opened before the first commit, so each finds the target
        // absent.
        for (char run = '0'; run < '4'; ++run) {
            outputs.push_back(std::make_unique<AtomicOutputFile>());
            ASSERT_TRUE(outputs.back()->Open(target_, ExistingTarget::kKeep, error));
            ASSERT_TRUE(outputs.back()->Write(&run, 1, error));
        }
        int committed = 0;
        // Commits run in the order of opening: the first takes the name, and the other three must
        // meet EEXIST, which is why "0" is expected below.
        for (auto& out : outputs) {
            if (out->Commit(error)) {
                ++committed;
            } else {
                EXPECT_EQ(error.code, EEXIST);
            }
        }
        // Destroys the three losers before the folder is listed, so that a temporary they failed
        // to drop would show.
        outputs.clear();
        EXPECT_EQ(committed, 1);
        EXPECT_EQ(ReadFile(target_), "0");
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.zip"});
    }
}

TEST_F(OutputFileTest, ReplacesWithLeaveOnEveryPath) {
    for (const FileSystemKind& kind : kFileSystems) {
        SCOPED_TRACE(kind.name);
        BehaveAs(kind);
        // Written anew on each turn, since the turn before left "new" there and a replacement that
        // did nothing would otherwise pass.
        WriteFile(target_, "old");
        FileError error;
        EXPECT_TRUE(Produce(target_, ExistingTarget::kReplace, "new", error)) << error.Describe();
        EXPECT_EQ(ReadFile(target_), "new");
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.zip"});
    }
}

TEST_F(OutputFileTest, NewArchivesAreOwnerOnlyWhateverTheUmaskAndReplacedOnesKeepTheirMode) {
    const mode_t saved = ::umask(0);
    // The mask is applied by the kernel when a file is created: under 0277 a requested 0600 would
    // come out as 0400, and under 0000 nothing would be taken away. Getting 0600 under all four
    // masks shows the mode does not depend on them.
    for (mode_t mask : {0000, 0022, 0077, 0277}) {
        ::umask(mask);
        for (bool unnamedFiles : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask
                                              << (unnamedFiles ? "" : ", named temporary"));
            faults::ForbidUnnamedFiles(!unnamedFiles);
            // Without this the 0644 file of the previous turn would still be there, and an output
            // opened with kKeep would be refused.
            std::remove(target_.c_str());
            FileError error;
            ASSERT_TRUE(Produce(target_, ExistingTarget::kKeep, "new", error));
            EXPECT_EQ(ModeOf(target_), 0600u);

            ::chmod(target_.c_str(), 0644);
            // 0644 differs from the 0600 of a new archive, so finding it afterwards shows that the
            // mode was taken over from the replaced file.
            ASSERT_TRUE(Produce(target_, ExistingTarget::kReplace, "newer", error));
            EXPECT_EQ(ModeOf(target_), 0644u);
        }
    }
    ::umask(saved);
}

// The temporary's name grows with the target's; any name the file system takes must work, and
// one it cannot take fails before anything is written.
TEST_F(OutputFileTest, NamesUpToTheFileSystemLimitWorkAndLongerOnesFailAtOnce) {
    std::vector<std::string> names;
    // At 255 bytes the name fills the usual limit for one path component, so a temporary name made
    // by adding anything to it would be too long.
    for (std::size_t length : {240u, 246u, 250u, 255u})
        names.push_back(std::string(length, 'k'));
    std::string chinese;
    while (chinese.size() + 3 <= 255)
        chinese += "钥";  // 255 bytes of 3-byte characters
    names.push_back(chinese);
    // One "x" and 84 characters of 3 bytes. The leading byte shifts every character boundary by
    // one against the name before it, so shortening at a fixed byte count cannot hit a boundary in
    // both names.
    names.push_back("x" + chinese.substr(0, 252));  // 253 bytes ending in a whole character
    for (bool unnamedFiles : {true, false}) {
        faults::ForbidUnnamedFiles(!unnamedFiles);
        for (const std::string& name : names) {
            SCOPED_TRACE(::testing::Message()
                         << name.size() << " bytes" << (unnamedFiles ? "" : ", named temporary"));
            std::string path = dir_ / name;
            FileError error;
            EXPECT_TRUE(Produce(path, ExistingTarget::kKeep, "archive", error)) << error.Describe();
            EXPECT_EQ(dir_.Entries(), std::vector<std::string>{name});
            EXPECT_EQ(ReadFile(path), "archive");
            std::remove(path.c_str());
        }
        AtomicOutputFile out;
        FileError error;
        // One byte past the limit. Open itself must report it, with unnamed temporaries as well,
        // where the name would otherwise first matter at Commit.
        EXPECT_FALSE(out.Open(dir_ / std::string(256, 'k'), ExistingTarget::kKeep, error));
        EXPECT_EQ(error.code, ENAMETOOLONG);
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
    }
}

TEST_F(OutputFileTest, DanglingSymbolicLinkHasItsTargetCreated) {
    ASSERT_EQ(::mkdir((dir_ / "keys").c_str(), 0700), 0);
    // The second link holds a relative path, which is resolved from the folder of the link and not
    // from the working directory, so it too leads into keys.
    const std::pair<std::string, std::string> links[] = {
        {dir_ / "abs.zip", dir_ / "keys/a.zip"},
        {dir_ / "rel.zip", "keys/r.zip"},
    };
    for (const auto& [link, pointsTo] : links) {
        ASSERT_EQ(::symlink(pointsTo.c_str(), link.c_str()), 0);
        FileError error;
        EXPECT_TRUE(Produce(link, ExistingTarget::kKeep, "archive", error)) << error.Describe();
        struct stat info {};
        // lstat examines the link itself, so this fails if the commit put a regular file in the
        // link's place; ReadFile below follows the link to the new archive.
        ASSERT_EQ(::lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(ReadFile(link), "archive");
        // Now that it points at a file, that file is kept without leave.
        EXPECT_FALSE(Produce(link, ExistingTarget::kKeep, "again", error));
        EXPECT_EQ(error.code, EEXIST);
    }
    // A temporary left beside the links would appear in this list.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"abs.zip", "keys", "rel.zip"}));
}

}  // namespace
