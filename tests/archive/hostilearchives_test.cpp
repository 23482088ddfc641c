// Hostile and odd archives, one row each: what extraction must do with them and what it must
// leave on disk. Rows say what list and check must do too where that is settled; the others
// leave it open.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "archive/entrydata.h"
#include "archive/extractor.h"
#include "archive/zipverifier.h"
#include "tests/archive/archivefixture.h"
#include "tests/support/outcomes.h"
#include "tests/support/rawzip.h"

using namespace quarn::archive;
using namespace quarn::testsupport;

namespace {

// What a folder holds: "name/" for each folder, "name=content" for each file, "name@" for
// anything else, sorted; hidden temporaries show like any other file.
std::vector<std::string> Holdings(const std::string& root) {
    // With the error code the constructor does not throw when root is missing, and the iterator
    // equals the end, so a missing folder and an empty one both give an empty list. The test tells
    // them apart through what the scratch folder holds.
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        // This has to come first, because is_directory and is_regular_file follow links: a link
        // "keys" to /tmp would otherwise show as "keys/" instead of "keys@".
        if (it->is_symlink()) {
            found.push_back(name + "@");
        } else if (it->is_directory()) {
            found.push_back(name + "/");
        } else if (it->is_regular_file()) {
            found.push_back(name + "=" + ReadFile(it->path()));
        } else {
            found.push_back(name + "@");
        }
    }
    // Directory order is unspecified and trees are compared element by element, so each expected
    // tree must be written in byte order too: "sub/", then "sub/.k.quarn-abcd1234=half", then
    // "sub/k=key".
    std::sort(found.begin(), found.end());
    return found;
}

// Reads the mode of the path itself, not of a link's target, and keeps the set-id and sticky bits.
// A failed lstat gives 0xFFFFFFFF, which no real mode equals, since the mask caps those at 07777.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFFFFF;
}

using Tree = std::vector<std::string>;
using Prepare = std::function<void(const std::string& dir)>;

// One archive and what must become of it.
struct Row {
    // The setters below work on the temporary made here and return a reference to it, so a chain
    // has to end in the same expression, as it does inside push_back. A row with no setter expects
    // success and no DIR.
    Row(const char* rowName, std::vector<RawEntry> rawEntries)
        : name(rowName), entries(std::move(rawEntries)) {}

    // DIR is made so before the extraction; it does not exist otherwise.
    Row&& Into(Prepare prepare) && {
        before = std::move(prepare);
        return std::move(*this);
    }
    Row&& WithForce() && {
        replace = true;
        return std::move(*this);
    }
    Row&& Zip64End() && {
        zip64End = true;
        return std::move(*this);
    }
    // Extraction succeeds and DIR holds `tree` after it.
    Row&& Extracted(Tree tree) && {
        // Only the tree is stored, since `extracted` starts as Ok. An empty tree still sets
        // `left`, so it demands an existing, empty DIR, unlike nullopt.
        left = std::move(tree);
        return std::move(*this);
    }
    // Extraction fails with `result`, naming `failed` (when given), and DIR holds `tree`
    // after it; nullopt: DIR does not exist.
    Row&& Fails(Outcome result, const char* failed, std::optional<Tree> tree = std::nullopt) && {
        // A null `failed` leaves the reported entry name unchecked, for rows where only the
        // outcome is settled.
        extracted = result;
        entry = failed;
        left = std::move(tree);
        return std::move(*this);
    }
    Row&& Then(Prepare check) && {
        after = std::move(check);
        return std::move(*this);
    }
    Row&& Lists(Outcome result) && {
        // This result is compared before extraction is tried. Without it the listing may succeed
        // or fail, but if it fails, its outcome must equal the one expected of the extraction.
        listed = result;
        return std::move(*this);
    }
    Row&& Checks(Outcome result) && {
        checked = result;
        return std::move(*this);
    }

    const char* name;
    std::vector<RawEntry> entries;
    Prepare before;
    Outcome extracted = Outcome::Ok;
    // Compared with the failure's entry name as the archive spells it, such as "a/./b". The rows
    // pass string literals, so the pointer stays valid for as long as a row does.
    const char* entry = nullptr;
    std::optional<Tree> left;
    Prepare after;
    bool replace = false;
    bool zip64End = false;
    std::optional<Outcome> listed;   // list's result, once settled
    std::optional<Outcome> checked;  // check's result, once settled
};

// The chmod is needed because mkdir filters its mode through the umask, so 01777 might not arrive
// whole. A failed ASSERT leaves only this function; the caller goes on and the test is marked
// failed.
void MakeFolder(const std::string& path, unsigned mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::vector<Row> Rows() {
    // One byte over and exactly at the 255 bytes that common file systems allow for one part of a
    // path.
    const std::string longPart(256, 'k');
    const std::string longestPart(255, 'k');
    // Placed before the bad entry in most refused rows. Those rows expect DIR not to exist, so
    // they also prove that a good entry ahead of the bad one leaves nothing behind.
    const RawEntry harmless = RawFile("first.txt", "harmless");
    std::vector<Row> rows;
    // What zip read from a pipe (zip -FI, or "-" for standard input) is stored under the pipe's
    // mode; its data is a file's, and it is written as one.
    rows.push_back(Row("a FIFO, as zip -FI stores what it read from a pipe",
                       {harmless, RawSpecial("pipe", S_IFIFO, "piped")})
                       .Extracted({"first.txt=harmless", "pipe=piped"}));
    rows.push_back(Row("a FIFO behind ZIP64 end records", {harmless, RawSpecial("pipe", S_IFIFO)})
                       .Zip64End()
                       .Extracted({"first.txt=harmless", "pipe="}));
    rows.push_back(Row("a socket", {harmless, RawSpecial("socket", S_IFSOCK)})
                       .Fails(Outcome::UnsafeEntry, "socket"));
    rows.push_back(Row("a block device", {harmless, RawSpecial("disk", S_IFBLK)})
                       .Fails(Outcome::UnsafeEntry, "disk"));
    rows.push_back(Row("a character device", {harmless, RawSpecial("tty", S_IFCHR)})
                       .Fails(Outcome::UnsafeEntry, "tty"));
    rows.push_back(Row("a symbolic link", {harmless, RawSpecial("link", S_IFLNK, "/etc")})
                       .Fails(Outcome::UnsafeEntry, "link"));
    // Each entry reads well by itself and only their paths clash, so list and check are expected
    // to pass while extraction refuses. The later entry, "a/b", is the one named.
    rows.push_back(Row("a file, then a file below it",
                       {harmless, RawFile("a", "file"), RawFile("a/b", "below")})
                       .Fails(Outcome::UnsafeEntry, "a/b")
                       .Lists(Outcome::Ok)
                       .Checks(Outcome::Ok));
    // The same clash in the other order: now "a" comes second and is the one reported, so a test
    // for clashes has to look both up and down the path.
    rows.push_back(Row("a file below, then the file",
                       {harmless, RawFile("a/b", "below"), RawFile("a", "file")})
                       .Fails(Outcome::UnsafeEntry, "a"));
    rows.push_back(
        Row("a folder and a file of the same name", {harmless, RawFolder("a/"), RawFile("a", "f")})
            .Fails(Outcome::UnsafeEntry, "a"));
    rows.push_back(
        Row("the same name twice", {harmless, RawFile("k", "first"), RawFile("k", "second")})
            .Fails(Outcome::UnsafeEntry, "k"));
    // Both names lead to DIR/a/b once the "." part is dropped, so comparing raw names would miss
    // the duplicate. The failure still gives the second name as spelt.
    rows.push_back(Row("the same name spelt two ways", {RawFile("a/b", "1"), RawFile("a/./b", "2")})
                       .Fails(Outcome::UnsafeEntry, "a/./b"));
    // Unlike a repeated file, a repeated folder loses no data, so it is accepted, even after a
    // file has gone into it.
    rows.push_back(
        Row("the same folder twice", {RawFolder("a/"), RawFile("a/x", "1"), RawFolder("a/")})
            .Extracted({"a/", "a/x=1"}));
    rows.push_back(Row("a part of a name longer than the file system takes",
                       {harmless, RawFile("d/" + longPart, "long")})
                       .Fails(Outcome::UnsafeEntry, nullptr));
    // A temporary built around the full name, in the shape ".k.quarn-abcd1234" has for "k", would
    // need 255 + 16 = 271 bytes and could not be created. The row holds only if the longest valid
    // name still works.
    rows.push_back(
        Row("a part of a name as long as the file system takes", {RawFile(longestPart, "longest")})
            .Extracted({longestPart + "=longest"}));
    rows.push_back(Row("an absolute name", {harmless, RawFile("/tmp/quarn-escape", "x")})
                       .Fails(Outcome::UnsafeEntry, "/tmp/quarn-escape"));
    RawEntry folderWithBytes = RawFolder("keys/");
    // Overrides the size the entry declares without giving it any data, so the two disagree.
    folderWithBytes.declaredSize = 255;
    rows.push_back(Row("a folder that declares bytes it does not have",
                       {folderWithBytes, RawFile("keys/k", "k")})
                       .Fails(Outcome::ArchiveDamaged, "keys/")
                       .Lists(Outcome::ArchiveDamaged)
                       .Checks(Outcome::ArchiveDamaged));
    // The character device above carries no data and is UnsafeEntry; here the declared data makes
    // it ArchiveDamaged, and already when listing.
    rows.push_back(Row("a device that declares data, which no reader gives",
                       {harmless, RawSpecial("tty", S_IFCHR, "data of a device")})
                       .Fails(Outcome::ArchiveDamaged, "tty")
                       .Lists(Outcome::ArchiveDamaged)
                       .Checks(Outcome::ArchiveDamaged));
    // From DIR, "a" goes down one level, the first ".." returns to DIR and the second leaves it,
    // so x would land beside DIR.
    rows.push_back(Row("a name that climbs out", {harmless, RawFile("a/../../x", "x")})
                       .Fails(Outcome::UnsafeEntry, "a/../../x"));
    rows.push_back(Row("a file named after the folder itself", {harmless, RawFile(".", "x")})
                       .Fails(Outcome::UnsafeEntry, nullptr));
    // The entry stands for DIR itself, so DIR is created and stays empty.
    rows.push_back(Row("only the folder itself", {RawFolder("./")}).Extracted({}));
    // The archive asks for 04755, but the file must end as 0600: neither the set-id bit nor the
    // execute bits are taken over.
    rows.push_back(
        Row("a set-id program", {RawFile("tool", "#!", 04755)})
            .Extracted({"tool=#!"})
            .Then([](const std::string& dir) { EXPECT_EQ(ModeOf(dir + "/tool"), 0600u); }));
    // Applying the stored mode 0 would shut the owner out of the folder and its key. A new folder
    // is expected to get 0700 whatever the archive says.
    rows.push_back(
        Row("a new folder that the archive closes",
            {RawFolder("sealed/", 0), RawFile("sealed/key", "inside")})
            .Extracted({"sealed/", "sealed/key=inside"})
            .Then([](const std::string& dir) { EXPECT_EQ(ModeOf(dir + "/sealed"), 0700u); }));
    rows.push_back(Row("an existing .ssh folder that the archive closes",
                       {RawFolder(".ssh/", 0), RawFile(".ssh/new", "key")})
                       .Into([](const std::string& dir) {
                           // 0755 differs from the 0700 of a new folder, so a changed mode on an
                           // existing DIR would show in the check below.
                           MakeFolder(dir, 0755);
                           MakeFolder(dir + "/.ssh", 0700);
                           WriteFile(dir + "/.ssh/id", "mine");
                       })
                       .Extracted({".ssh/", ".ssh/id=mine", ".ssh/new=key"})
                       .Then([](const std::string& dir) {
                           EXPECT_EQ(ModeOf(dir + "/.ssh"), 0700u);
                           EXPECT_EQ(ModeOf(dir), 0755u);
                       }));
    // The archive asks for 0700 and the folder has 01777. An existing folder keeps its own mode,
    // sticky bit included.
    rows.push_back(
        Row("an existing shared folder with its sticky bit",
            {RawFolder("shared/", 0700), RawFile("shared/x", "x")})
            .Into([](const std::string& dir) {
                MakeFolder(dir, 0700);
                MakeFolder(dir + "/shared", 01777);
            })
            .Extracted({"shared/", "shared/x=x"})
            .Then([](const std::string& dir) { EXPECT_EQ(ModeOf(dir + "/shared"), 01777u); }));
    // Shared by the next two rows, which differ only in leave to replace. With 0400 an ordinary
    // user cannot open b.txt for writing, so replacing it has to work some other way than writing
    // into the old file.
    const Prepare oldB = [](const std::string& dir) {
        MakeFolder(dir, 0700);
        WriteFile(dir + "/b.txt", "old");
        ::chmod((dir + "/b.txt").c_str(), 0400);
    };
    // a.txt is new and comes first, yet the tree holds only the old b.txt: one file in the way
    // must keep the whole archive from leaving anything.
    rows.push_back(Row("a file that exists, without leave",
                       {RawFile("a.txt", "new a"), RawFile("b.txt", "new b")})
                       .Into(oldB)
                       .Fails(Outcome::OutputExists, "b.txt", Tree{"b.txt=old"}));
    // The final mode is 0600, that of a new file, not the 0400 of the file it replaces.
    rows.push_back(
        Row("a read-only file that exists, with leave",
            {RawFile("a.txt", "new a"), RawFile("b.txt", "new b")})
            .Into(oldB)
            .WithForce()
            .Extracted({"a.txt=new a", "b.txt=new b"})
            .Then([](const std::string& dir) { EXPECT_EQ(ModeOf(dir + "/b.txt"), 0600u); }));
    // Leave covers replacing a file with a file, not turning a file into a folder. The entry that
    // needs the folder is named, and x.txt must not remain.
    rows.push_back(Row("a file where the archive has a folder, even with leave",
                       {RawFile("x.txt", "x"), RawFile("a/b", "below")})
                       .Into([](const std::string& dir) {
                           MakeFolder(dir, 0700);
                           WriteFile(dir + "/a", "a file");
                       })
                       .WithForce()
                       .Fails(Outcome::OutputExists, "a/b", Tree{"a=a file"}));
    rows.push_back(Row("a folder where the archive has a file, even with leave",
                       {RawFile("x.txt", "x"), RawFile("a", "file")})
                       .Into([](const std::string& dir) {
                           MakeFolder(dir, 0700);
                           MakeFolder(dir + "/a", 0700);
                       })
                       .WithForce()
                       .Fails(Outcome::OutputExists, "a", Tree{"a/"}));
    // Following the link would put k into /tmp, outside DIR. Even with leave this is refused, and
    // the link itself stays, shown as "keys@".
    rows.push_back(
        Row("a symbolic link on the way", {RawFile("x.txt", "x"), RawFile("keys/k", "k")})
            .Into([](const std::string& dir) {
                MakeFolder(dir, 0700);
                ASSERT_EQ(::symlink("/tmp", (dir + "/keys").c_str()), 0);
            })
            .WithForce()
            .Fails(Outcome::UnsafeEntry, "keys/k", Tree{"keys@"}));
    // As the last part of the path a link may be replaced. Holdings shows "k=key" and not "k@", so
    // the link itself must have given way to a regular file.
    rows.push_back(Row("a symbolic link where a file goes, with leave", {RawFile("k", "key")})
                       .Into([](const std::string& dir) {
                           MakeFolder(dir, 0700);
                           ASSERT_EQ(::symlink("/etc/passwd", (dir + "/k").c_str()), 0);
                       })
                       .WithForce()
                       .Extracted({"k=key"}));
    // Only a record of a dead run proves a file of this shape ours; none lists this one.
    rows.push_back(Row("a user's file shaped like a temporary", {RawFile("sub/k", "key")})
                       .Into([](const std::string& dir) {
                           MakeFolder(dir, 0700);
                           MakeFolder(dir + "/sub", 0700);
                           WriteFile(dir + "/sub/.k.quarn-abcd1234", "half");
                       })
                       .Extracted({"sub/", "sub/.k.quarn-abcd1234=half", "sub/k=key"}));
    return rows;
}

class HostileArchiveTest : public ArchiveFixture {};

// On one thread and on several workers alike.
TEST_F(HostileArchiveTest, EachArchiveIsExtractedOrRefusedAsItsRowSays) {
    for (const std::size_t threads : {1, 8})
        for (const Row& row : Rows()) {
            SCOPED_TRACE(::testing::Message() << row.name << ", " << threads << " threads");
            // A fresh scratch folder for each row and thread count keeps runs apart. `out` is only
            // a path at this point; unless `before` makes it, DIR does not exist when extraction
            // starts.
            TempDir scratch;
            const std::string out = scratch / "out";
            if (row.before) row.before(out);
            Open(RawZip(row.entries, {.zip64End = row.zip64End}));
            std::vector<EntryInfo> entries;
            Result listing = ListEntries(*view_, entries);
            const Outcome listed = listing.outcome;
            quarn::package::Failure failure = std::move(listing.failure);
            if (row.listed) {
                EXPECT_EQ(listed, *row.listed) << failure.reason;
            }
            // Runs ahead of the exit for a failed listing, so rows whose archive cannot be listed
            // still have their check result compared.
            if (row.checked) {
                Result checked = VerifyEveryEntry(*view_, threads);
                EXPECT_EQ(checked.outcome, *row.checked) << checked.failure.reason;
            }
            // Without a listing there are no entries to extract, so its outcome stands for the
            // extraction's and the row ends here.
            if (listed != Outcome::Ok) {
                EXPECT_EQ(listed, row.extracted) << "the listing failed: " << failure.reason;
                continue;
            }
            ExtractSummary summary;
            Result extraction =
                ExtractEntries(*view_, entries, {out, row.replace, threads, {}}, summary);
            const Outcome extracted = extraction.outcome;
            failure = std::move(extraction.failure);
            EXPECT_EQ(extracted, row.extracted) << failure.entry << ": " << failure.reason;
            if (row.entry != nullptr) {
                EXPECT_EQ(failure.entry, row.entry);
            }
            // A set `left` is compared even after a failure, which is how refused rows prove that
            // existing files were kept. Otherwise DIR must not exist at all, not even empty.
            if (row.left) {
                EXPECT_EQ(Holdings(out), *row.left);
            } else {
                EXPECT_FALSE(FileExists(out));
            }
            if (row.after) row.after(out);
            // Nothing lands beside DIR either.
            EXPECT_EQ(scratch.Entries(), row.left || row.before ? Tree{"out"} : Tree{});
        }
}

}  // namespace
