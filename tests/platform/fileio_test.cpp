/*
 * Exercises file output that reaches its name only on commit, and the locks that keep readers and
 * writers of one file apart. Each fixture test gets a temporary folder and drives an output
 * through Open, Write and Commit, or stops short, then compares the folder's listing and the
 * file's content. Failures come back in a FileError, whose sentence for the user is checked at the
 * end from hand-filled codes.
 */
#include "platform/fileio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::platform;
using namespace quarn::testsupport;

namespace {

class AtomicOutputFileTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string target_ = dir_ / "out.zip";
};

TEST_F(AtomicOutputFileTest, NothingAppearsUntilCommit) {
    FileError error;
    {
        AtomicOutputFile out;
        ASSERT_TRUE(out.Open(target_, ExistingTarget::kKeep, error)) << error.Describe();
        ASSERT_TRUE(out.Write("abc", 3, error));
        // Looked at while the output is open and already holds three bytes, so the data has no
        // name in the folder yet.
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
        ASSERT_TRUE(out.Commit(error)) << error.Describe();
    }
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.zip"});
    EXPECT_EQ(ReadFile(target_), "abc");
}

TEST_F(AtomicOutputFileTest, UncommittedOutputLeavesTheOldFileAndNoStrayFile) {
    WriteFile(target_, "old content");
    FileError error;
    {
        AtomicOutputFile out;
        ASSERT_TRUE(out.Open(target_, ExistingTarget::kReplace, error));
        ASSERT_TRUE(out.Write("new", 3, error));
    }
    // Read after the inner block, when the output has been destroyed without Commit; its
    // destructor must have dropped "new".
    EXPECT_EQ(ReadFile(target_), "old content");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.zip"});
}

TEST_F(AtomicOutputFileTest, SecondWriterOfTheSameFileMeetsASharingViolation) {
    WriteFile(target_, "old");
    FileError error;
    // Both objects live to the end of the test, so the first still holds the target when the
    // second tries to open it.
    AtomicOutputFile first, second;
    ASSERT_TRUE(first.Open(target_, ExistingTarget::kReplace, error));
    EXPECT_FALSE(second.Open(target_, ExistingTarget::kReplace, error));
    EXPECT_TRUE(error.sharingViolation);
    EXPECT_EQ(error.Describe(), "A sharing violation occurred while accessing " + target_ + ".");
}

TEST_F(AtomicOutputFileTest, FileBeingReadCannotBeWrittenButCanBeReadAgain) {
    WriteFile(target_, "package");
    FileError error;
    LockedInputFile reader, secondReader;
    ASSERT_TRUE(reader.Open(target_, error));
    // Readers share the file; only the writer below is turned away, though it has leave to
    // replace.
    EXPECT_TRUE(secondReader.Open(target_, error));
    AtomicOutputFile writer;
    EXPECT_FALSE(writer.Open(target_, ExistingTarget::kReplace, error));
    EXPECT_TRUE(error.sharingViolation);
}

TEST(FileError, DescriptionNamesTheFileAndTheCause) {
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "/k/a.qn was not found."},
        {EACCES, "Access to /k/a.qn was denied."},
        {EISDIR, "/k/a.qn is a directory."},
        {ENOSPC, "There is not enough space on the disk to write /k/a.qn."},
        {EFBIG, "/k/a.qn would exceed the file size limit."},
        {EMLINK, "An error occurred while accessing /k/a.qn: Too many links."},
    };
    // EMLINK stands for codes with no sentence of their own: the system's error text follows a
    // general one.
    for (const auto& [code, text] : cases) {
        FileError error;
        error.code = code;
        error.path = "/k/a.qn";
        EXPECT_EQ(error.Describe(), text);
    }
}

}  // namespace
