// Drives the real quarn-cli binary as a script would.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::testsupport;

namespace {

constexpr char kPassword[] = "s3cret pass";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string package_ = dir_ / "site.qn";
    std::string archive_ = FakeArchive(40000);

    void SetUp() override {
        WriteFile(package_, MakePackage(kPassword, archive_));
        WriteFile(dir_ / "password", std::string(kPassword) + "\n");
    }

    // Runs quarn-cli in the temporary directory; `shell` goes before the command (redirections,
    // ulimit), `arguments` after it.
    Outcome Cli(const std::string& arguments, const std::string& input = "< password",
                const std::string& shell = "") {
        std::string command = "cd '" + dir_.path() + "' && " + shell + " '" QUARN_CLI "' " +
                              arguments + " " + input + " > .out 2> .err";
        int raw = std::system(("bash -c \"" + command + "\"").c_str());
        Outcome outcome;
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome.out = ReadFile(dir_ / ".out");
        outcome.err = ReadFile(dir_ / ".err");
        std::remove((dir_ / ".out").c_str());
        std::remove((dir_ / ".err").c_str());
        return outcome;
    }

    void ExpectEntries(std::vector<std::string> names) {
        names.push_back("password");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir_.Entries(), names);
    }
};

TEST_F(CliTest, DecryptWritesTheProposedArchiveBesideThePackage) {
    Outcome run = Cli("decrypt site.qn --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "解密完成: " + dir_.path() + "/site.zip\n");
    EXPECT_TRUE(ReadFile(dir_ / "site.zip") == archive_);
    ExpectEntries({"site.qn", "site.zip"});
}

TEST_F(CliTest, ExistingOutputIsReplacedOnlyWithForce) {
    WriteFile(dir_ / "out.zip", "keep");
    Outcome run = Cli("decrypt site.qn -o out.zip --password-file password", "");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("out.zip exists; use --force"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir_ / "out.zip"), "keep");

    run = Cli("decrypt site.qn -o out.zip --password-file password --force", "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir_ / "out.zip") == archive_);
}

TEST_F(CliTest, ExitStatusIsTheResultCodeWithTheStatusText) {
    struct Case {
        const char* name;
        std::string package;
        const char* password;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {"wrong password", MakePackage(kPassword, archive_), "wrong", 163, "密码错误！ (163)"},
        {"bad magic", "QRN4 and then some bytes", kPassword, 160, "无效的数据包文件 (160)"},
        {"truncated payload", MakePackage(kPassword, archive_).substr(0, 1000), kPassword, 161,
         "无效的数据包文件 (161)"},
    };
    for (const Case& c : cases) {
        WriteFile(dir_ / "p.qn", c.package);
        WriteFile(dir_ / "p.zip", "earlier archive");
        WriteFile(dir_ / "pw", c.password);
        Outcome run = Cli("decrypt p.qn --force --password-file pw", "");
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, std::string(c.text) + ": p.qn\n") << c.name;
        EXPECT_EQ(ReadFile(dir_ / "p.zip"), "earlier archive") << c.name;
    }
    Outcome run = Cli("decrypt missing.qn -o x.zip --password-stdin");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "文件打开失败 (1): missing.qn\n");
}

TEST_F(CliTest, VerboseAddsTheLogLines) {
    Outcome run = Cli("decrypt site.qn -o out.zip --password-stdin --verbose", "<<< wrong");
    EXPECT_EQ(run.status, 163);
    std::regex expected(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S*decryptthread\.cpp:\d+:CDecryptThread::OnThreadMsg\(\):INFO:ThreadId = 0x[0-9a-f]+\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S*decryptthread\.cpp:\d+:CDecryptThread::OnThreadMsg\(\):ERROR:Invalid password\.\n)"
        R"(密码错误！ \(163\): site\.qn\n$)");
    EXPECT_TRUE(std::regex_match(run.err, expected)) << run.err;

    run = Cli("decrypt site.qn -o out.zip --password-stdin", "<<< wrong");
    EXPECT_EQ(run.err, "密码错误！ (163): site.qn\n");
}

TEST_F(CliTest, CheckVerifiesThePasswordAndWritesNothing) {
    Outcome run = Cli("check site.qn --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "密码正确: site.qn\n");
    run = Cli("check site.qn --password-stdin", "<<< wrong");
    EXPECT_EQ(run.status, 163);
    ExpectEntries({"site.qn"});
}

TEST_F(CliTest, PasswordLineEndsAtItsLineBreak) {
    for (const char* input : {"<<< 's3cret pass'", "< <(printf 's3cret pass\\r\\nmore')",
                              "< <(printf 's3cret pass')"}) {
        Outcome run = Cli("check site.qn --password-stdin", input);
        EXPECT_EQ(run.status, 0) << input << ": " << run.err;
    }
    // Only the first line of a password file counts; a space is part of the password.
    WriteFile(dir_ / "pw", std::string(kPassword) + "\r\nsecond line\n");
    EXPECT_EQ(Cli("check site.qn --password-file pw", "").status, 0);
    WriteFile(dir_ / "pw", std::string(kPassword) + " \n");
    EXPECT_EQ(Cli("check site.qn --password-file pw", "").status, 163);
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndWriteNothing) {
    struct Case {
        std::string arguments;
        std::string input;
        const char* says;
    };
    const Case cases[] = {
        {"", "", "missing command"},
        {"extract site.qn --password-stdin", "", "unknown command"},
        {"decrypt --password-stdin", "", "exactly one PACKAGE"},
        {"decrypt a.qn b.qn --password-stdin", "", "exactly one PACKAGE"},
        {"decrypt site.qn --bogus", "", "bogus"},
        {"decrypt site.qn --password-stdin --password-file password", "< password", "exclude"},
        {"decrypt site.qn", "< password", "no password"},
        {"decrypt site.qn --password-stdin", "<<< ''", "请填写数据包的密码！"},
        {"decrypt site.qn --password-file nowhere", "", "nowhere was not found"},
        {"check site.qn -o x.zip --password-stdin", "< password", "check writes nothing"},
        {"decrypt " + dir_.path() + "/noext --password-stdin", "< password", "give -o OUTPUT"},
        {"decrypt .qn --password-stdin", "< password", "give -o OUTPUT"},
    };
    for (const Case& c : cases) {
        Outcome run = Cli(c.arguments, c.input);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    }
    ExpectEntries({"site.qn"});
}

TEST_F(CliTest, HelpAndVersion) {
    Outcome run = Cli("--version", "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "quarn-cli 1.0.0.1\n");
    run = Cli("--help", "");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("quarn-cli decrypt PACKAGE"), std::string::npos);
}

// On a terminal a large package shows its progress, and the outcome line replaces it; the same
// run into a file or pipe shows none.
TEST_F(CliTest, LargePackageShowsProgressOnlyOnATerminal) {
    std::string archive = FakeArchive((64 << 20) + 4096);
    WriteFile(package_, MakePackage(kPassword, archive));
    // script(1) gives the program a terminal and records what it shows there.
    std::string command = "cd '" + dir_.path() +
                          "' && script -qec \"'" QUARN_CLI
                          "' decrypt site.qn --password-file password\" /dev/null > .tty";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string screen = ReadFile(dir_ / ".tty");
    EXPECT_NE(screen.find("正在解密，请稍候...   1%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("正在解密，请稍候... 100%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\033[K解密完成: " + dir_.path() + "/site.zip"), std::string::npos)
        << screen;
    EXPECT_TRUE(ReadFile(dir_ / "site.zip") == archive);

    Outcome run = Cli("decrypt site.qn --force --password-stdin");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "解密完成: " + dir_.path() + "/site.zip\n");
}

// A file size limit hit part way through is a failure with a reason, not a crash or a partial
// archive.
TEST_F(CliTest, WriteFailurePartWayLeavesNoPartialArchive) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(3 << 20)));
    Outcome run =
        Cli("decrypt site.qn --password-stdin --verbose", "< password", "ulimit -f 1024;");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(":ERROR:Write output file failed: " + dir_.path() +
                           "/site.zip would exceed the file size limit.\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("文件打开失败 (1)"), std::string::npos);
    ExpectEntries({"site.qn"});
}

// Packages made by the openssl command, an independent producer, open byte for byte.
TEST_F(CliTest, OpensPackagesMadeByTheOpensslCommand) {
    const char* kMake = R"(
        set -e
        S=0123456789abcdef
        D=$(printf %s "$PW" | openssl md5 -binary | od -An -tx1 | tr -d ' \n')
        K=$(printf %s "$D$S" | sed 's/../\\x&/g' | xargs -0 printf | openssl md5 -binary | od -An -tx1 | tr -d ' \n')
        IV=$(printf %s "$K$D$S" | sed 's/../\\x&/g' | xargs -0 printf | openssl md5 -binary | od -An -tx1 | tr -d ' \n')
        { printf 'QRN3\0\0\0\0'; printf %s "$S" | sed 's/../\\x&/g' | xargs -0 printf;
          openssl enc -aes-128-cbc -K "$K" -iv "$IV" -in archive; } > made.qn
    )";
    WriteFile(dir_ / "make.sh", kMake);
    for (std::size_t size : {4u, 1008u, 1024u, 1040u, 70000u}) {
        SCOPED_TRACE(size);
        std::string archive = FakeArchive(size, static_cast<std::uint32_t>(size));
        WriteFile(dir_ / "archive", archive);
        std::string make = "cd '" + dir_.path() + "' && PW='" + kPassword + "' bash make.sh";
        ASSERT_EQ(std::system(make.c_str()), 0);
        Outcome run = Cli("decrypt made.qn --force --password-stdin");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadFile(dir_ / "made.zip") == archive);
    }
}

}  // namespace
