// The output on file systems that lack what ext4 offers, for real rather than through the seam:
// tmpfs, and vfat (no unnamed files, no hard links, no exchange of two names; where key
// packages travel on USB sticks). Mounts are made in a mount namespace of this test's own
// process, so they vanish with it whatever happens.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/casefolding.h"
#include "platform/fileio.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::platform;
using namespace quarn::testsupport;

namespace {

// The chain stops at the first step that fails, so error holds that step's reason and nothing is
// committed after a failed open or write.
bool Produce(const std::string& path, ExistingTarget existing, const std::string& content,
             FileError& error) {
    AtomicOutputFile out;
    return out.Open(path, existing, error) && out.Write(content.data(), content.size(), error) &&
           out.Commit(error);
}

bool MountTmpfs(const std::string& at) {
    return ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m") == 0;
}

// Both commands go through the shell with the paths in single quotes, so neither path may contain
// one. The mount is tried only once the image is formatted, and any failure just returns false.
bool MountVfat(const std::string& at, const std::string& image) {
    std::string make =
        "truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null 2>&1";
    std::string mount = "mount -o loop '" + image + "' '" + at + "' 2>/dev/null";
    return std::system(make.c_str()) == 0 && std::system(mount.c_str()) == 0;
}

TEST(RealFileSystemTest, OutputsArePutInPlaceOnTmpfsAndVfat) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount file systems";
    // The new namespace must exist before its mounts are made private. Without the recursive
    // private flag, mounts made below could spread back to the parent namespace where "/" is
    // shared.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "mounting is not allowed here: " << std::strerror(errno);
    }
    TempDir dir;
    struct FileSystem {
        const char* name;
        std::string at;
        bool mounted;
        bool foldsCase;
    };
    std::string tmpfs = dir / "tmpfs", vfat = dir / "vfat";
    ::mkdir(tmpfs.c_str(), 0700);
    ::mkdir(vfat.c_str(), 0700);
    // The mounts happen while this array is initialised, so both folders must already exist.
    const FileSystem fileSystems[] = {
        {"tmpfs", tmpfs, MountTmpfs(tmpfs), false},
        {"vfat", vfat, MountVfat(vfat, dir / "vfat.img"), true},
    };
    int tried = 0;
    for (const FileSystem& fs : fileSystems) {
        if (!fs.mounted) {
            std::printf("note: %s could not be mounted here (needs a loop device and mkfs.vfat)\n",
                        fs.name);
            continue;
        }
        ++tried;
        SCOPED_TRACE(fs.name);
        std::string target = fs.at + "/out.zip";
        FileError error;
        EXPECT_TRUE(Produce(target, ExistingTarget::kKeep, "archive", error)) << error.Describe();
        EXPECT_EQ(ReadFile(target), "archive");
        EXPECT_TRUE(Produce(target, ExistingTarget::kReplace, "newer", error)) << error.Describe();
        EXPECT_EQ(ReadFile(target), "newer");
        {
            // The name is free at Open and taken before Commit, so kKeep has to be enforced again
            // at the final step. The block drops the output before the folder is listed below.
            AtomicOutputFile out;
            ASSERT_TRUE(out.Open(fs.at + "/late.zip", ExistingTarget::kKeep, error));
            ASSERT_TRUE(out.Write("mine", 4, error));
            WriteFile(fs.at + "/late.zip", "saved meanwhile");
            EXPECT_FALSE(out.Commit(error));
            EXPECT_EQ(error.code, EEXIST);
        }
        EXPECT_EQ(ReadFile(fs.at + "/late.zip"), "saved meanwhile");
        // 250 + 4 gives 254 bytes, one short of the 255 Linux allows, so a temporary name cannot
        // simply add a suffix to the whole target name.
        std::string longName = std::string(250, 'k') + ".zip";
        EXPECT_TRUE(Produce(fs.at + "/" + longName, ExistingTarget::kKeep, "long", error))
            << error.Describe();
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(fs.at)) {
            entries.push_back(entry.path().filename().string());
        }
        std::sort(entries.begin(), entries.end());
        // Exactly the three targets: a leftover temporary or record would show up here.
        EXPECT_EQ(entries, (std::vector<std::string>{longName, "late.zip", "out.zip"}));
        // This descriptor is still open at the unmount below; the lazy detach works regardless,
        // where a plain one would fail with EBUSY.
        UniqueFd folder(::open(fs.at.c_str(), O_RDONLY | O_DIRECTORY));
        // Starts as the opposite of the expected answer, so a call that succeeds without setting
        // it fails the check.
        bool folds = !fs.foldsCase;
        EXPECT_TRUE(FolderFoldsCase(folder.get(), fs.at, folds, error)) << error.Describe();
        EXPECT_EQ(folds, fs.foldsCase);
        ::umount2(fs.at.c_str(), MNT_DETACH);
    }
    // One mounted file system is enough for the test to count as run.
    if (tried == 0) GTEST_SKIP() << "no file system could be mounted here";
}

}  // namespace
