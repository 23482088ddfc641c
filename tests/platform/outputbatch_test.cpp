// Outputs opened in a folder and placed in batches: each appears whole or not at all, on every
// file system path, and a failure names the output it hit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

class OutputBatchTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::shared_ptr<const UniqueFd> folder_ = std::make_shared<const UniqueFd>(
        ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    void TearDown() override { faults::ClearFileFaults(); }

    // An output in the folder holding `content`, ready for its batch.
    std::unique_ptr<AtomicOutputFile> Written(const std::string& name, const std::string& content,
                                              ExistingTarget existing = ExistingTarget::kKeep) {
        auto out = std::make_unique<AtomicOutputFile>();
        FileError error;
        EXPECT_TRUE(out->OpenIn(folder_, name, dir_ / name, existing, error)) << error.Describe();
        EXPECT_TRUE(out->Write(content.data(), content.size(), error)) << error.Describe();
        return out;
    }

    // Writes name-i holding "content i" for each i, in batches of `perBatch` files.
    bool PlaceMany(int count, std::size_t perBatch, BatchFailure& failure,
                   ExistingTarget existing = ExistingTarget::kKeep) {
        OutputBatch batch(BatchLimits{perBatch, 1 << 20});
        for (int i = 0; i < count; ++i) {
            batch.Add(Written("f" + std::to_string(i), "content " + std::to_string(i), existing),
                      static_cast<std::size_t>(i));
            if (batch.full() && !batch.Submit(failure)) return false;
        }
        return batch.Finish(failure);
    }
};

TEST_F(OutputBatchTest, EveryOutputAppearsWholeOnEveryFileSystem) {
    for (const FileSystemKind& kind : kCommonFileSystems) {
        SCOPED_TRACE(kind.name);
        BehaveAs(kind);
        BatchFailure failure;
        ASSERT_TRUE(PlaceMany(10, 3, failure)) << failure.error.Describe();
        std::vector<std::string> expected;
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(ReadFile(dir_ / ("f" + std::to_string(i))), "content " + std::to_string(i));
            expected.push_back("f" + std::to_string(i));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir_.Entries(), expected);  // no temporary left
        // Again over the files now there, with leave to replace them.
        ASSERT_TRUE(PlaceMany(10, 4, failure, ExistingTarget::kReplace))
            << failure.error.Describe();
        EXPECT_EQ(dir_.Entries(), expected);
        for (const std::string& name : expected)
            ASSERT_EQ(::unlink((dir_ / name).c_str()), 0);
    }
}

// Without threads for both stages (a process limit, reached at once or after the first stage
// started), each batch is placed by the thread that wrote it.
TEST_F(OutputBatchTest, WithoutASecondThreadEveryOutputStillAppears) {
    for (int allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        faults::RefuseThreadsAfter(allowed);
        BatchFailure failure;
        ASSERT_TRUE(PlaceMany(10, 3, failure)) << failure.error.Describe();
        for (int i = 0; i < 10; ++i) {
            const std::string name = "f" + std::to_string(i);
            EXPECT_EQ(ReadFile(dir_ / name), "content " + std::to_string(i));
            ASSERT_EQ(::unlink((dir_ / name).c_str()), 0);
        }
        EXPECT_TRUE(dir_.Entries().empty());  // no temporary left
    }
}

// No output takes its name before the data of its whole batch is durable: a failed sync leaves
// none of the batch, and the batches after it are not placed either, while the batch before it
// (named as this one syncs) is placed whole.
TEST_F(OutputBatchTest, FailedSyncPlacesNothingOfItsBatchOrAfter) {
    for (int syncsBefore : {0, 1, 2, 3}) {
        SCOPED_TRACE(syncsBefore);
        faults::FailFileStep(faults::FileStep::kFlush, EIO, syncsBefore);
        BatchFailure failure;
        EXPECT_FALSE(PlaceMany(12, 3, failure));
        EXPECT_EQ(failure.tag, 3u * static_cast<std::size_t>(syncsBefore));
        EXPECT_EQ(failure.error.code, EIO);
        std::vector<std::string> expected;
        for (int i = 0; i < 3 * syncsBefore; ++i)
            expected.push_back("f" + std::to_string(i));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir_.Entries(), expected);
        faults::ClearFileFaults();
        for (const std::string& name : expected)
            ASSERT_EQ(::unlink((dir_ / name).c_str()), 0);
    }
}

// A file that appears at a target meanwhile stays; the outputs before it are in place, those
// after it are dropped, in its batch and in the batches handed over after it alike.
TEST_F(OutputBatchTest, FileThatAppearsAtATargetStopsThePlacementThere) {
    for (const FileSystemKind& kind : kCommonFileSystems) {
        SCOPED_TRACE(kind.name);
        BehaveAs(kind);
        for (std::size_t perBatch : {16u, 3u}) {
            SCOPED_TRACE(perBatch);
            OutputBatch batch(BatchLimits{perBatch, 1 << 20});
            std::vector<std::unique_ptr<AtomicOutputFile>> outputs;
            for (int i = 0; i < 9; ++i)
                outputs.push_back(Written("f" + std::to_string(i), "mine"));
            WriteFile(dir_ / "f4", "saved meanwhile");
            BatchFailure failure;
            bool submitted = true;
            for (std::size_t i = 0; i < outputs.size() && submitted; ++i) {
                batch.Add(std::move(outputs[i]), i);
                if (batch.full()) submitted = batch.Submit(failure);
            }
            EXPECT_FALSE(submitted && batch.Finish(failure));
            outputs.clear();  // those never added, once the batch said no
            EXPECT_EQ(failure.tag, 4u);
            EXPECT_EQ(failure.error.code, EEXIST);
            EXPECT_EQ(batch.placed(), 4u);
            EXPECT_EQ(ReadFile(dir_ / "f4"), "saved meanwhile");
            EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}));
            for (const char* name : {"f0", "f1", "f2", "f3", "f4"})
                ASSERT_EQ(::unlink((dir_ / name).c_str()), 0);
        }
    }
}

TEST_F(OutputBatchTest, OutputsNeverHandedOverVanish) {
    for (const FileSystemKind& kind : kCommonFileSystems) {
        SCOPED_TRACE(kind.name);
        BehaveAs(kind);
        {
            OutputBatch batch(BatchLimits{16, 1 << 20});
            batch.Add(Written("dropped", "never seen"), 0);
            batch.Add(Written("also", "never seen"), 1);
        }
        EXPECT_TRUE(dir_.Entries().empty());
    }
}

// A folder walked without following links: a link at the name is never written through.
TEST_F(OutputBatchTest, LinkAtTheNameIsReplacedNotFollowed) {
    TempDir elsewhere;
    WriteFile(elsewhere / "target", "theirs");
    ASSERT_EQ(::symlink((elsewhere / "target").c_str(), (dir_ / "k").c_str()), 0);
    FileError error;
    AtomicOutputFile keep;
    EXPECT_FALSE(keep.OpenIn(folder_, "k", dir_ / "k", ExistingTarget::kKeep, error));
    EXPECT_EQ(error.code, EEXIST);
    OutputBatch batch(BatchLimits{16, 1 << 20});
    batch.Add(Written("k", "ours", ExistingTarget::kReplace), 0);
    BatchFailure failure;
    ASSERT_TRUE(batch.Finish(failure)) << failure.error.Describe();
    struct stat info {};
    ASSERT_EQ(::lstat((dir_ / "k").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFile(dir_ / "k"), "ours");
    EXPECT_EQ(ReadFile(elsewhere / "target"), "theirs");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"k"});
}

}  // namespace
