/*
 * Runs whole decryption jobs on packages made in a temporary directory and checks the result code,
 * the logged lines, the failure for front ends and what is left in the directory. Tests set the
 * fixture's paths, leave to replace and progress hook, then call Run(), which builds the job from
 * them and compares the failure with the log. The progress hook doubles as a way to act in the
 * middle of a job. Fault switches make file steps, digests or the cipher fail; they have to be set
 * before Run().
 */
#include "package/decryptjob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/cryptofaults.h"
#include "package/packageformat.h"
#include "platform/filefaults.h"
#include "tests/package/jobrun.h"
#include "tests/support/logcapture.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::testsupport;
using quarn::package::kStreamBufferSize;

namespace {

constexpr char kPassword[] = "correct horse";
constexpr char kChinesePassword[] = "密码";  // UTF-8 in this source
// The same two characters in code page 936: four bytes, where UTF-8 takes six.
constexpr char kChinesePasswordCp936[] = "\xC3\xDC\xC2\xEB";

// Run() reads the fields each time it is called, so a test may change output_, package_ or
// allowReplace_ between two runs.
class DecryptJobTest : public ::testing::Test {
protected:
    // Has to come before the two paths, which are initialised from it.
    TempDir dir_;
    std::string package_ = dir_ / "site.qn";
    std::string output_ = dir_ / "site.zip";
    // Called as the payload streams, like a front end's progress display.
    std::function<void(std::uint64_t, std::uint64_t)> progress_;

    // Without this leave a job refuses an output that exists, so tests that loop remove the output
    // before the next run or set it to true.
    bool allowReplace_ = false;

    // File faults outlive the job they were set for. Clearing them here also covers a test that a
    // failed ASSERT ended early.
    void TearDown() override { quarn::platform::faults::ClearFileFaults(); }

    // Runs one job and also checks, for failures other than a cancel, that the front ends' reason
    // is present and agrees with the log. Tests therefore check that agreement without asking for
    // it.
    JobRun Run(const std::string& password = kPassword, bool verifyOnly = false,
               const std::atomic<bool>* cancel = nullptr) {
        quarn::package::JobDescription job;
        job.packagePath = package_;
        job.outputPath = output_;
        job.password = password;
        job.verifyOnly = verifyOnly;
        job.allowReplace = allowReplace_;
        quarn::package::JobHooks hooks;
        hooks.cancel = cancel;
        hooks.progress = progress_;
        JobRun run = RunRecorded(job, std::move(hooks));
        // Front ends show the failure the job gives them; it must say what the log says, but
        // where the log keeps a line in the job's own words, which is a record, not a reason.
        if (run.result != Outcome::Ok && run.result != Outcome::Cancelled) {
            EXPECT_FALSE(run.failure.reason.empty()) << run.ErrorText();
            if (!IsJobsOwnLine(run.ErrorText())) {
                EXPECT_EQ(run.failure.reason, run.ErrorText());
            }
        }
        return run;
    }

    // The lines the job has always logged, each in its own words.
    static bool IsJobsOwnLine(const std::string& line) {
        // Entries that end in ": " are prefixes, because a code follows them: "Use MD5 calculate
        // the key failed: 64" matches by its start. The others have to match the whole line, so
        // that a longer message does not pass as one of the job's own.
        for (const char* own :
             {"Check magic failed, The file is too small.", "Check magic failed.",
              "Read salt failed, The file is too small.", "Invalid password.",
              "AES_set_decrypt_key() failed.", "Use MD5 calculate the key failed: ",
              "Use MD5 calculate the AES KEY failed: ", "Use MD5 calculate the IV failed: "}) {
            const std::string_view text(own);
            if (line == text || (text.ends_with(": ") && line.starts_with(text))) return true;
        }
        return false;
    }

    // The directory holds exactly these names: no stray temporary files.
    void ExpectEntries(std::vector<std::string> names) {
        // Sorted so that callers may list the names in whatever order reads best.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir_.Entries(), names);
    }
};

// Each plaintext already carries its padding, whose last byte is the count to take off, and is
// encrypted as it stands. The cases place the end of the payload on both sides of the 1,024-byte
// chunk and of the stream buffer, where the last bytes are easiest to lose.
TEST_F(DecryptJobTest, DecryptsArchivesOfEveryShapeByteForByte) {
    struct Case {
        const char* name;
        std::string plaintext;  // archive + padding, as encrypted
        std::string archive;    // what must come out
    };
    // With the padding given below, 1008 + 16 fills one chunk of 1,024, 1024 + 16 spills 16 bytes
    // into a second, and 3000 + 8 makes 3008, or 188 blocks.
    std::string a1008 = FakeArchive(1008), a1024 = FakeArchive(1024), a3000 = FakeArchive(3000);
    std::string aBuffer = FakeArchive(kStreamBufferSize);
    // The 1,234 bytes past two buffers and the 14 of padding make 1,248, which is 78 blocks.
    std::string aLarge = FakeArchive(2 * kStreamBufferSize + 1234);
    std::string wholeBlocks = FakeArchive(2048);
    // The last byte of the plaintext is read as the padding count, so a zero there means that
    // nothing is taken off and all 2048 bytes come out.
    wholeBlocks.back() = '\0';
    const Case cases[] = {
        {"one block", PadWith(FakeArchive(5), 11), FakeArchive(5)},
        {"payload of exactly one chunk", PadWith(a1008, 16), a1008},
        {"payload of 1,040: padding takes the whole second chunk", PadWith(a1024, 16), a1024},
        {"several chunks, padding off the last", PadWith(a3000, 8), a3000},
        {"payload a multiple of 1,024", PadWith(FakeArchive(4096 - 100), 100),
         FakeArchive(4096 - 100)},
        {"padding 0 keeps the whole last chunk", wholeBlocks, wholeBlocks},
        {"payload a multiple of 1,024 ending in a block of padding",
         FakeArchive(1024) + std::string(1008, 'y') + PadWith("", 16),
         FakeArchive(1024) + std::string(1008, 'y')},
        {"payload of exactly one stream buffer",
         PadWith(aBuffer.substr(0, aBuffer.size() - 16), 16),
         aBuffer.substr(0, aBuffer.size() - 16)},
        {"payload beyond two stream buffers", PadWith(aLarge, 14), aLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(package_, PackageFromPadded(kPassword, c.plaintext));
        // There is no leave to replace here, so the archive of the case before would make this run
        // fail.
        std::remove(output_.c_str());
        JobRun run = Run();
        EXPECT_EQ(run.result, Outcome::Ok) << run.ErrorText();
        // A password that is plain ASCII brings no line about its encoding, so a success logs
        // nothing at all.
        EXPECT_TRUE(run.messages.empty());
        EXPECT_TRUE(ReadFile(output_) == c.archive) << "output differs";
        ExpectEntries({"site.qn", "site.zip"});
    }
}

// A header alone carries no archive, so no password can be right or wrong for it: it is refused
// before the output is touched, and a file that stood there, allowed to go, stays as it was.
TEST_F(DecryptJobTest, HeaderOnlyPackageIsAnInvalidPackageWhateverThePassword) {
    WriteFile(package_, Header());
    // With leave to replace, the earlier file cannot be the reason for the refusal; the package
    // has to be.
    allowReplace_ = true;
    for (bool earlier : {false, true}) {
        std::remove(output_.c_str());
        if (earlier) WriteFile(output_, "the archive from yesterday");
        // The right password, a wrong one and an empty one must all end alike, as there is no
        // payload to try them on.
        for (const char* password : {kPassword, "anything", ""}) {
            for (bool verifyOnly : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "password '" << password << "'"
                                                  << (verifyOnly ? ", verify only" : "")
                                                  << (earlier ? ", over an earlier file" : ""));
                JobRun run = Run(password, verifyOnly);
                // Compared as a number because scripts see the number; a check by enumerator would
                // not notice a changed code.
                EXPECT_EQ(quarn::CodeOf(run.result), 161);
                // The whole list is compared, so an extra line, for instance about the password,
                // fails the test too.
                EXPECT_EQ(run.messages,
                          (std::vector<std::pair<quarn::log::Level, std::string>>{
                              {quarn::log::Level::Error,
                               "Invalid package: it holds no payload after its 16-byte header, "
                               "so no archive."}}));
                EXPECT_EQ(run.failure.file, package_);
                if (earlier) {
                    EXPECT_EQ(ReadFile(output_), "the archive from yesterday");
                    ExpectEntries({"site.qn", "site.zip"});
                } else {
                    ExpectEntries({"site.qn"});
                }
            }
        }
    }
}

// The log keeps the job's own line; the front ends get a sentence of this program's.
TEST_F(DecryptJobTest, ReportsEachHeaderFailureWithItsCodeAndLine) {
    struct Case {
        std::string content;
        int result;  // the code itself, as scripts see it
        const char* line;
        const char* reason;
    };
    // The length is given because the magic holds zero bytes: without it the string would end
    // after "QRN3".
    std::string magic("QRN3\0\0\0\0", 8);
    const char* tooShort = "The file is shorter than the 8-byte magic that starts every package.";
    const char* otherMagic = "The file does not start with the 8-byte magic of a package.";
    const char* noSalt = "The file ends within the 8-byte salt that follows the magic.";
    // The cases walk through the 16-byte header: 0 and 7 bytes are short of the magic, 8 bytes
    // with a wrong one differ in the fourth or only in the last byte, and 8 or 15 bytes with the
    // right one end before the salt is complete.
    const Case cases[] = {
        {"", 160, "Check magic failed, The file is too small.", tooShort},
        {std::string("QRN3\0\0\0", 7), 160, "Check magic failed, The file is too small.", tooShort},
        {std::string("QRN4\0\0\0\0", 8), 160, "Check magic failed.", otherMagic},
        {std::string("QRN3\0\0\0\1", 8) + "12345678", 160, "Check magic failed.", otherMagic},
        {"not a package at all", 160, "Check magic failed.", otherMagic},
        {magic, 160, "Read salt failed, The file is too small.", noSalt},
        {magic + "1234567", 160, "Read salt failed, The file is too small.", noSalt},
    };
    for (const Case& c : cases) {
        WriteFile(package_, c.content);
        JobRun run = Run();
        EXPECT_EQ(quarn::CodeOf(run.result), c.result) << c.line;
        EXPECT_EQ(run.messages, (std::vector<std::pair<quarn::log::Level, std::string>>{
                                    {quarn::log::Level::Error, c.line}}));
        // This text differs from the logged line on purpose; Run() lets it pass because
        // IsJobsOwnLine() knows the line.
        EXPECT_EQ(run.failure.reason, c.reason);
        ExpectEntries({"site.qn"});
    }
}

TEST_F(DecryptJobTest, MissingPackageIsAnOpenFailureNamingTheFile) {
    JobRun run = Run();
    EXPECT_EQ(run.result, Outcome::OpenFailed);
    EXPECT_EQ(run.ErrorText(), "Couldn't open package file: " + package_ + " was not found.");
    // Nothing may be created for a package that is not there, neither an output nor a temporary.
    ExpectEntries({});
}

// A FIFO would block the open (no writer) or the reads for ever, a device would stream without
// end: neither is read at all. The FIFO test ends only because the open does not wait.
TEST_F(DecryptJobTest, PackageThatIsNotARegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(package_.c_str(), 0600), 0);
    // Copies of the paths, since the loop overwrites package_, which is one of them.
    const std::string paths[] = {package_, "/dev/zero"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        package_ = path;
        JobRun run = Run();
        EXPECT_EQ(run.result, Outcome::OpenFailed);
        EXPECT_EQ(run.ErrorText(),
                  "Couldn't open package file: " + path + " is not a regular file.");
    }
    // The FIFO is still there under its name, and no output stands beside it.
    ExpectEntries({"site.qn"});
}

// A run computes three digests in a fixed order: of the password, for the AES key and for the IV.
// The cases refuse or fail each by its position, then refuse the cipher, and tell the step by the
// line that is logged.
TEST_F(DecryptJobTest, CryptoRefusalsGiveTheirCodesAndLeaveTheOutputPathAlone) {
    struct Case {
        int refusedDigest;  // its context refused; 1: D, 2: K, 3: IV
        int failingDigest;  // fails once computed, counted the same way
        bool failCipher;
        int result;          // the code itself, as scripts see it
        const char* line;    // the job's own, with the code
        const char* reason;  // for the front ends
    };
    // The codes tell the kinds of failure apart: 64 for a digest that cannot be set up, 65 for one
    // that fails while computing, 66 for the cipher. Which digest it was shows in the text alone.
    const Case cases[] = {
        {1, 0, false, 64, "Use MD5 calculate the key failed: 64",
         "The crypto library offers no MD5, needed to compute the digest of the password."},
        {2, 0, false, 64, "Use MD5 calculate the AES KEY failed: 64",
         "The crypto library offers no MD5, needed to compute the AES key."},
        {3, 0, false, 64, "Use MD5 calculate the IV failed: 64",
         "The crypto library offers no MD5, needed to compute the IV."},
        {0, 1, false, 65, "Use MD5 calculate the key failed: 65",
         "The crypto library failed while computing the digest of the password with MD5."},
        {0, 2, false, 65, "Use MD5 calculate the AES KEY failed: 65",
         "The crypto library failed while computing the AES key with MD5."},
        {0, 3, false, 65, "Use MD5 calculate the IV failed: 65",
         "The crypto library failed while computing the IV with MD5."},
        {0, 0, true, 66, "AES_set_decrypt_key() failed.",
         "The crypto library refused to set up AES-128-CBC decryption with the derived key."},
    };
    WriteFile(package_, MakePackage(kPassword, FakeArchive(100)));
    // allowReplace_ stays false, so a job that tried the output before its keys were ready would
    // report that the file exists and not the crypto failure.
    WriteFile(output_, "precious");
    for (const Case& c : cases) {
        LogCapture capture;
        // All three switches are set in each round, so that a fault of the case before does not
        // carry over; 0 and false leave the step alone.
        quarn::package::faults::FailDigestSetUp(c.refusedDigest);
        quarn::package::faults::FailDigest(c.failingDigest);
        quarn::package::faults::FailCipherSetUp(c.failCipher);
        JobRun run = Run();
        EXPECT_EQ(quarn::CodeOf(run.result), c.result) << c.line;
        EXPECT_EQ(run.messages, (std::vector<std::pair<quarn::log::Level, std::string>>{
                                    {quarn::log::Level::Error, c.line}}));
        EXPECT_EQ(run.failure.reason, c.reason);
        // The digest's own line comes first, from the digest utility.
        EXPECT_EQ(capture.Lines().size(), c.refusedDigest || c.failingDigest ? 1u : 0u);
        EXPECT_EQ(ReadFile(output_), "precious");
        ExpectEntries({"site.qn", "site.zip"});
    }
}

TEST_F(DecryptJobTest, UnopenableOutputIsAnOpenFailureNamingTheFile) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(100)));
    output_ = dir_ / "no-such-folder/site.zip";
    JobRun run = Run();
    EXPECT_EQ(run.result, Outcome::OpenFailed);
    EXPECT_EQ(run.ErrorText(), "Couldn't open output file: The folder " + dir_ / "no-such-folder" +
                                   " was not found.");

    // The path exists and there is no leave to replace, yet the message has to say that it is a
    // directory.
    output_ = dir_.path();
    run = Run();
    EXPECT_EQ(run.result, Outcome::OpenFailed);
    EXPECT_EQ(run.ErrorText(), "Couldn't open output file: " + output_ + " is a directory.");
}

TEST_F(DecryptJobTest, WrongPasswordLeavesAFileAtTheOutputPathAsItWas) {
    // Leave to replace is given, so what keeps the old file is that the password is checked before
    // anything takes its place.
    allowReplace_ = true;
    WriteFile(package_, MakePackage(kPassword, FakeArchive(5000)));
    WriteFile(output_, "the archive from yesterday");
    JobRun run = Run("wrong");
    EXPECT_EQ(run.result, Outcome::WrongPassword);
    EXPECT_EQ(run.messages, (std::vector<std::pair<quarn::log::Level, std::string>>{
                                {quarn::log::Level::Error, "Invalid password."}}));
    EXPECT_EQ(ReadFile(output_), "the archive from yesterday");
    ExpectEntries({"site.qn", "site.zip"});

    // The same again with no file at the path: a wrong password must not leave an empty or partial
    // output.
    std::remove(output_.c_str());
    EXPECT_EQ(Run("wrong").result, Outcome::WrongPassword);
    ExpectEntries({"site.qn"});
}

// Pins down a limit of the password check: the password is right, but the decrypted data does not
// start like an archive with entries, and the job cannot tell that from a wrong password.
TEST_F(DecryptJobTest, ArchiveWithoutEntriesIsTakenForAWrongPassword) {
    // The end record of a ZIP archive, 4 bytes of signature and 18 zero bytes, is a complete
    // archive with no entries: 22 bytes.
    std::string emptyZip("PK\x05\x06", 4);
    emptyZip += std::string(18, '\0');
    WriteFile(package_, MakePackage(kPassword, emptyZip));
    EXPECT_EQ(Run().result, Outcome::WrongPassword);
    ExpectEntries({"site.qn"});
}

TEST_F(DecryptJobTest, SuccessReplacesAnExistingFileKeepingItsPermissions) {
    allowReplace_ = true;
    std::string archive = FakeArchive(777);
    WriteFile(package_, MakePackage(kPassword, archive));
    WriteFile(output_, "old");
    ::chmod(output_.c_str(), 0640);
    EXPECT_EQ(Run().result, Outcome::Ok);
    EXPECT_TRUE(ReadFile(output_) == archive);
    struct stat info {};
    ::stat(output_.c_str(), &info);
    // The mask drops the file type bits. 0640 is neither 0644 nor 0600, which a newly made file
    // would usually have, so the mode must come from the old file.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Replacing the package with its own archive would destroy the source. The output is the same file
// under three names, and a hard link cannot be told by comparing or resolving paths, so the file's
// identity has to decide.
TEST_F(DecryptJobTest, OutputThatIsThePackageIsASharingViolation) {
    // Given so that the refusal cannot come from the output merely existing.
    allowReplace_ = true;
    std::string original = MakePackage(kPassword, FakeArchive(3000));
    WriteFile(package_, original);
    std::string symlink = dir_ / "link.zip", hardlink = dir_ / "hard.zip";
    ASSERT_EQ(::symlink(package_.c_str(), symlink.c_str()), 0);
    ASSERT_EQ(::link(package_.c_str(), hardlink.c_str()), 0);
    for (const std::string& output : {package_, symlink, hardlink}) {
        output_ = output;
        JobRun run = Run();
        EXPECT_EQ(run.result, Outcome::OpenFailed) << output;
        EXPECT_EQ(run.ErrorText(),
                  "Couldn't open output file: A sharing violation occurred "
                  "while accessing " +
                      output + ".");
        // Checked after each name, as a write through either link would show in the package.
        EXPECT_TRUE(ReadFile(package_) == original);
    }
    ExpectEntries({"hard.zip", "link.zip", "site.qn"});
}

TEST_F(DecryptJobTest, WritesThroughASymbolicLinkToItsTarget) {
    allowReplace_ = true;
    std::string archive = FakeArchive(100);
    WriteFile(package_, MakePackage(kPassword, archive));
    std::string target = dir_ / "real.zip";
    WriteFile(target, "old");
    ASSERT_EQ(::symlink(target.c_str(), output_.c_str()), 0);
    EXPECT_EQ(Run().result, Outcome::Ok);
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and report a regular file whether or
    // not the link had survived.
    ASSERT_EQ(::lstat(output_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_TRUE(ReadFile(target) == archive);
}

TEST_F(DecryptJobTest, DamagedPayloadIsAnInvalidPackageWithNoOutput) {
    struct Case {
        const char* name;
        std::string package;
        const char* line;
    };
    // 3000 bytes and 8 of padding, less 5, leave the 3003 of the first case. In the others 1024 +
    // 16 leaves a final chunk of 16 bytes, less than the count of 0x11, or 17, and 2048 + 64
    // leaves one of 64, less than 255.
    std::string good = MakePackage(kPassword, FakeArchive(3000));
    const Case cases[] = {
        {"truncated inside a block", good.substr(0, good.size() - 5),
         "Invalid package: its payload of 3003 bytes is not a whole number of 16-byte blocks."},
        {"padding longer than the final chunk of 16 bytes",
         PackageFromPadded(kPassword, FakeArchive(1024) + std::string(15, 'z') + "\x11"),
         "Invalid package: its padding count 17 exceeds its final chunk of 16 bytes."},
        {"padding 255 over a final chunk of 64 bytes",
         PackageFromPadded(kPassword, FakeArchive(2048) + std::string(63, 'z') + "\xff"),
         "Invalid package: its padding count 255 exceeds its final chunk of 64 bytes."},
    };
    for (const Case& c : cases) {
        WriteFile(package_, c.package);
        // Verifying alone has to find the same damage as decrypting, with the same result and
        // line.
        for (bool verifyOnly : {false, true}) {
            JobRun run = Run(kPassword, verifyOnly);
            EXPECT_EQ(run.result, Outcome::BadPackage) << c.name;
            EXPECT_EQ(run.ErrorText(), c.line) << c.name;
            ExpectEntries({"site.qn"});
        }
    }
}

TEST_F(DecryptJobTest, VerifyOnlyChecksThePasswordAndWritesNothing) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(5000)));
    // The job still has an output path here, so the check of the directory below shows that
    // verifyOnly alone keeps it from being written.
    EXPECT_EQ(Run(kPassword, true).result, Outcome::Ok);
    EXPECT_EQ(Run("wrong", true).result, Outcome::WrongPassword);
    ExpectEntries({"site.qn"});
}

TEST_F(DecryptJobTest, ChinesePasswordOpensPackagesMadeWithEitherEncoding) {
    // packagePassword holds the very bytes the package was made with, typed is what the user
    // enters in UTF-8, and info is null where the password fails.
    struct Case {
        const char* name;
        std::string packagePassword;
        const char* typed;
        Outcome result;
        const char* info;
    };
    const Case cases[] = {
        {"made on Chinese Windows", kChinesePasswordCp936, kChinesePassword, Outcome::Ok,
         "The password opened the package as CP936 bytes."},
        {"made with UTF-8 bytes", kChinesePassword, kChinesePassword, Outcome::Ok,
         "The password opened the package as UTF-8 bytes."},
        {"wrong in both encodings", "其他", kChinesePassword, Outcome::WrongPassword, nullptr},
    };
    std::string archive = FakeArchive(4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(package_, MakePackage(c.packagePassword, archive));
        std::remove(output_.c_str());
        JobRun run = Run(c.typed);
        EXPECT_EQ(run.result, c.result);
        if (c.info) {
            EXPECT_TRUE(run.Logged(quarn::log::Level::Info, c.info));
            EXPECT_TRUE(ReadFile(output_) == archive);
        } else {
            // Two encodings were tried, but the log has a single error line and nothing about
            // either attempt.
            EXPECT_EQ(run.messages, (std::vector<std::pair<quarn::log::Level, std::string>>{
                                        {quarn::log::Level::Error, "Invalid password."}}));
            ExpectEntries({"site.qn"});
        }
    }
}

// The flag is up before the job starts, so the job has to end at a check of its own. Run() does
// not ask for a reason here, since a cancel is not a failure to explain.
TEST_F(DecryptJobTest, CancelledJobLeavesTheOutputPathAsItWas) {
    allowReplace_ = true;
    WriteFile(package_, MakePackage(kPassword, FakeArchive(3 * kStreamBufferSize)));
    WriteFile(output_, "keep me");
    std::atomic<bool> cancel{true};
    EXPECT_EQ(Run(kPassword, false, &cancel).result, Outcome::Cancelled);
    EXPECT_EQ(ReadFile(output_), "keep me");
    ExpectEntries({"site.qn", "site.zip"});
}

namespace faults = quarn::platform::faults;
using faults::FileStep;

// Counts the descriptors of this process. The one that the directory iterator holds is counted
// too, but in each call alike, so two counts can still be compared.
int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Where the file system has unnamed files and where it has not: the output takes another path.
constexpr bool kUnnamedFilesForbidden[] = {false, true};

// A device that fails at any step of the job's file work: each ends in a result code, with both
// files closed and the output path as it was (nothing there, or the old file unchanged), and no
// temporary left beside it.
TEST_F(DecryptJobTest, FailureAtEveryFileStepLeavesTheOutputPathAsItWas) {
    // after lets the step get that far before it fails, so that reading and writing break off in
    // the middle of the payload and not at its start.
    struct Case {
        FileStep step;
        int code;
        std::uint64_t after;
        const char* line;  // the start of the error line
    };
    // The lock fails with EBADF here, which ends the job; ENOLCK, a file system without locks, is
    // let through with a warning in another test.
    const Case cases[] = {
        {FileStep::kOpenInput, EACCES, 0, "Couldn't open package file: Access to"},
        {FileStep::kLock, EBADF, 0, "Couldn't open package file:"},
        {FileStep::kRead, EIO, 3 * kStreamBufferSize / 2, "Read package file failed: A hardware"},
        {FileStep::kLength, EIO, 0, "Read package file failed: A hardware"},
        {FileStep::kOpenOutput, ENOSPC, 0, "Couldn't open output file: There is not enough"},
        {FileStep::kWrite, ENOSPC, kStreamBufferSize + 5, "Write output file failed: There is"},
        {FileStep::kFlush, EIO, 0, "Commit output file failed: A hardware"},
        {FileStep::kLink, EIO, 0, "Commit output file failed: A hardware"},
        {FileStep::kClose, EIO, 0, "Commit output file failed: A hardware"},
        {FileStep::kRename, EIO, 0, "Commit output file failed: A hardware"},
        {FileStep::kDirectorySync, EIO, 0, "Commit output file failed: A hardware"},
    };
    // Three buffers of payload, so that a failure after one and a half, or just past the first,
    // still falls within the streaming.
    WriteFile(package_, MakePackage(kPassword, FakeArchive(3 * kStreamBufferSize)));
    allowReplace_ = true;
    for (bool forbidUnnamed : kUnnamedFilesForbidden) {
        for (bool oldFile : {false, true}) {
            // A skipped link step is no gap: the fault would never be met with a named temporary,
            // the run would succeed and the checks below would fail.
            for (const Case& c : cases) {
                // A named temporary needs no link.
                if (forbidUnnamed && c.step == FileStep::kLink) continue;
                SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(c.step)
                                                  << (oldFile ? ", replacing" : "")
                                                  << (forbidUnnamed ? ", named temporary" : ""));
                std::remove(output_.c_str());
                if (oldFile) WriteFile(output_, "the old archive");
                // Cleared before the two new settings, as clearing afterwards would undo them.
                faults::ClearFileFaults();
                faults::ForbidUnnamedFiles(forbidUnnamed);
                faults::FailFileStep(c.step, c.code, c.after);
                // Counted right before the run, after the files are set up, so that a difference
                // can only come from the job.
                const int descriptors = OpenDescriptors();
                JobRun run = Run();
                EXPECT_EQ(run.result, Outcome::OpenFailed);
                // rfind from position 0 gives 0 only when the line starts with the expected text;
                // what follows may name a path and is left out.
                EXPECT_EQ(run.ErrorText().rfind(c.line, 0), 0u) << run.ErrorText();
                EXPECT_EQ(OpenDescriptors(), descriptors);
                if (oldFile) {
                    // This holds for the later steps as well: after a failed rename or directory
                    // sync the old file must be back or still there.
                    EXPECT_TRUE(ReadFile(output_) == "the old archive");
                    ExpectEntries({"site.qn", "site.zip"});
                } else {
                    ExpectEntries({"site.qn"});
                }
            }
        }
    }
}

// The message speaks of opening the output and not of committing it: an existing file is found at
// the start, before time is spent on the payload.
TEST_F(DecryptJobTest, WithoutLeaveToReplaceAnExistingOutputFailsBeforeDecrypting) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(3000)));
    WriteFile(output_, "saved by someone");
    JobRun run = Run();
    EXPECT_EQ(run.result, Outcome::OpenFailed);
    EXPECT_EQ(run.ErrorText(), "Couldn't open output file: " + output_ + " already exists.");
    EXPECT_EQ(ReadFile(output_), "saved by someone");
    ExpectEntries({"site.qn", "site.zip"});
}

// A file saved at the output path while the job runs is never replaced without leave: the job
// reports that the output exists and leaves the file alone.
TEST_F(DecryptJobTest, FileThatAppearsDuringTheJobIsKeptWithoutLeaveToReplace) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(3 * kStreamBufferSize)));
    // Both ways of writing the output need the test, since each puts the finished file at its path
    // by a step of its own.
    for (bool forbidUnnamed : kUnnamedFilesForbidden) {
        SCOPED_TRACE(forbidUnnamed ? "named temporary" : "unnamed file");
        // The first round leaves its file there, and the second would then fail at the start and
        // not at the commit.
        std::remove(output_.c_str());
        faults::ForbidUnnamedFiles(forbidUnnamed);
        progress_ = [this](std::uint64_t done, std::uint64_t) {
            // The first of three buffers is done, so the check at the start has passed and the
            // file appears while the rest streams.
            if (done == kStreamBufferSize) WriteFile(output_, "saved meanwhile");
        };
        JobRun run = Run();
        EXPECT_EQ(run.result, Outcome::OpenFailed);
        // The same refusal as for a file that was there from the start, but found at the commit.
        EXPECT_EQ(run.ErrorText(), "Commit output file failed: " + output_ + " already exists.");
        EXPECT_EQ(ReadFile(output_), "saved meanwhile");
        ExpectEntries({"site.qn", "site.zip"});
    }
}

// What a killed run left beside the output (a hidden temporary with decrypted keys) goes, and
// the log says so.
// What a killed run left goes, logged, even when the next run refuses to replace; a user's file
// of the same shape stays.
TEST_F(DecryptJobTest, TemporaryLeftByAKilledRunIsRemovedAndLogged) {
    std::string archive = FakeArchive(3000);
    WriteFile(package_, MakePackage(kPassword, archive));
    // Has the prefix of a temporary and eight characters after it, so the name alone does not tell
    // it from one of the job's.
    WriteFile(dir_ / ".site.zip.quarn-k1lled00", "the user's");
    // The job to be killed runs in a child, so that the test itself lives on to look at what was
    // left.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An unnamed file would vanish with the process; only a named temporary can be left
        // behind.
        quarn::platform::faults::ForbidUnnamedFiles(true);
        quarn::platform::faults::OnFileStep([](quarn::platform::faults::FileStep step) {
            // SIGKILL cannot be caught, so no destructor or handler gets to tidy up. At the rename
            // the temporary is complete but not yet in its place.
            if (step == quarn::platform::faults::FileStep::kRename) ::raise(SIGKILL);
        });
        (void)Run();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Had the rename never been reached, the child would have ended by itself with 0, and the rest
    // of the test would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> left = dir_.Entries();
    // The record beside the temporary is what the user's file lacks.
    ASSERT_EQ(left.size(), 4u) << "the package, the user's file, the temporary, its record";
    const std::string temporary = *std::find_if(left.begin(), left.end(), [](const auto& name) {
        return name.rfind(".site.zip.quarn-", 0) == 0 && name != ".site.zip.quarn-k1lled00";
    });
    // The whole archive lies there decrypted, which is why it must not stay.
    EXPECT_EQ(ReadFile(dir_ / temporary), archive);

    // This run is bound to be refused, so the removal checked below cannot depend on a run that
    // succeeds.
    WriteFile(output_, "saved meanwhile");
    LogCapture log;
    EXPECT_EQ(Run().result, Outcome::OpenFailed);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(":INFO:Removed " + dir_.path() + "/" + temporary) != std::string::npos;
    }));
    ExpectEntries({".site.zip.quarn-k1lled00", "site.qn", "site.zip"});
    EXPECT_EQ(ReadFile(dir_ / ".site.zip.quarn-k1lled00"), "the user's");
}

// NFS mounted with nolock refuses every lock: the package is read, and a file is replaced,
// without one, each with a warning.
TEST_F(DecryptJobTest, FileSystemWithoutLocksIsReadAndWrittenUnlockedWithAWarning) {
    std::string archive = FakeArchive(3000);
    WriteFile(package_, MakePackage(kPassword, archive));
    // An old file with leave to replace it, so that the job wants a second lock, on the output,
    // and has to warn about that one too.
    WriteFile(output_, "old");
    allowReplace_ = true;
    faults::FailFileStep(FileStep::kLock, ENOLCK);
    JobRun run = Run();
    EXPECT_EQ(run.result, Outcome::Ok) << run.ErrorText();
    EXPECT_TRUE(run.Logged(
        quarn::log::Level::Warning,
        "The file system of " + package_ + " has no locks: the package is read without one."));
    EXPECT_TRUE(run.Logged(quarn::log::Level::Warning,
                           "The file system of " + output_ +
                               " has no locks: the file it replaces is not held "
                               "while it is written."));
    EXPECT_TRUE(ReadFile(output_) == archive);
}

// Two block reads show a damaged padding: nothing is decrypted and streamed before that is known.
TEST_F(DecryptJobTest, DamagedPaddingIsFoundBeforeThePayloadStreams) {
    // The last byte claims 255 bytes of padding, more than the final chunk holds, and three full
    // buffers come before it.
    std::string plain = FakeArchive(3 * kStreamBufferSize) + std::string(15, 'z') + "\xff";
    WriteFile(package_, PackageFromPadded(kPassword, plain));
    int buffersStreamed = 0;
    // Progress is reported as the payload streams, so a count of 0 shows that the job stopped
    // before the first buffer.
    progress_ = [&](std::uint64_t, std::uint64_t) { ++buffersStreamed; };
    JobRun run = Run();
    EXPECT_EQ(run.result, Outcome::BadPackage);
    EXPECT_EQ(buffersStreamed, 0);
    ExpectEntries({"site.qn"});
}

// The locks are advisory, so another program may write the package while it is read; the result
// would be a wrong archive with no checksum to tell.
TEST_F(DecryptJobTest, PackageChangedWhileReadIsAFailureWithNoOutput) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    // Each change escapes one simple check: the overwrite keeps the length, the growth keeps it a
    // multiple of 16, and the replacement has the same content.
    const Case cases[] = {
        {"1 MiB overwritten in the middle, same size",
         [](const std::string& path) {
             int fd = ::open(path.c_str(), O_WRONLY);
             std::string junk(1 << 20, 'j');
             // Overwrites the range from 2 MiB to 3 MiB. The file must reach past that, or the
             // write would make it longer and test the wrong thing.
             EXPECT_EQ(::pwrite(fd, junk.data(), junk.size(), 2 << 20),
                       static_cast<ssize_t>(junk.size()));
             ::close(fd);
         }},
        {"grown at the end",
         [](const std::string& path) {
             int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             // Exactly one block, so the payload remains a whole number of blocks and its length
             // alone looks valid.
             EXPECT_EQ(::write(fd, "0123456789abcdef", 16), 16);
             ::close(fd);
         }},
        {"replaced by another file",
         [this](const std::string& path) {
             // A copy with the same bytes, so only the file behind the path differs. The job may
             // still have the old one open.
             WriteFile(dir_ / "new.qn", ReadFile(path));
             EXPECT_EQ(std::rename((dir_ / "new.qn").c_str(), path.c_str()), 0);
         }},
    };
    std::string archive = FakeArchive(4 * kStreamBufferSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(package_, MakePackage(kPassword, archive));
        // An hour old, so that a change shows in the modification time however coarse its clock.
        struct timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        // Sets the access and the modification time, in that order, through the path.
        ASSERT_EQ(::utimensat(AT_FDCWD, package_.c_str(), past, 0), 0);
        bool changed = false;
        progress_ = [&](std::uint64_t, std::uint64_t) {
            // exchange returns the old value, so the change is made at the first progress call
            // alone, when the package has been opened and part of it is already read.
            if (!std::exchange(changed, true)) c.change(package_);
        };
        JobRun run = Run();
        EXPECT_EQ(run.result, Outcome::OpenFailed);
        EXPECT_EQ(run.ErrorText(),
                  "Read package file failed: " + package_ + " changed while it was read.");
        ExpectEntries({"site.qn"});
    }
}

// Files of /proc report a length of 0 while they read like any other; the environment of a
// process can hold any bytes, a package's among them.
TEST_F(DecryptJobTest, PackageShorterThanItsReportedHeaderDoesNotWrapThePayloadLength) {
    // A payload length taken as 0 - 16 in unsigned arithmetic would come out close to the largest
    // value of its type and not below zero, so the length has to be compared with the header
    // first.
    std::string package = MakePackage(kPassword, FakeArchive(100));
    // The environment strings are the package cut at its zero bytes.
    std::vector<std::string> strings;
    // Splits at each zero byte. The magic "QRN3" and its four zeros give "QRN3" and then three
    // empty strings, with the rest starting after the fourth zero. The kernel ends each string
    // with a zero, so the file reads as the package again, with one more zero at its end.
    std::string::size_type start = 0;
    for (std::string::size_type zero; (zero = package.find('\0', start)) != std::string::npos;
         start = zero + 1) {
        strings.push_back(package.substr(start, zero - start));
    }
    strings.push_back(package.substr(start));
    std::vector<char*> environment;
    // A loop of its own, after the last push_back: as the vector grows it moves its strings, and
    // pointers taken earlier could be left dangling.
    for (std::string& s : strings)
        environment.push_back(s.data());
    // execve finds the end of the list by this null pointer.
    environment.push_back(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Arrays and not literals, because execve takes pointers to char that is not const.
        char sleepName[] = "sleep", seconds[] = "30";
        char* arguments[] = {sleepName, seconds, nullptr};
        ::execve("/bin/sleep", arguments, environment.data());
        ::_exit(127);
    }
    // The child's environment is readable once it runs sleep.
    package_ = "/proc/" + std::to_string(child) + "/environ";
    // Until execve has taken effect the file shows the environment of the test itself. Waits for
    // the magic, at most 500 times 10 ms, or about 5 seconds.
    for (int i = 0; i < 500 && ReadFile(package_).compare(0, 4, "QRN3") != 0; ++i)
        ::usleep(10000);
    JobRun run = Run();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(run.result, Outcome::BadHeader);
    EXPECT_EQ(run.ErrorText(),
              "Invalid package: its length of 0 bytes is shorter than the 16-byte header read "
              "from it.");
    // The package lies in /proc this time, so the temporary directory has to be empty.
    ExpectEntries({});
}

}  // namespace
