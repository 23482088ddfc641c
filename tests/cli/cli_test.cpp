// Drives the real quarn-cli binary as a script would.

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/clifixture.h"
#include "tests/support/judgedpackages.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipmaker.h"

using namespace quarn::testsupport;

namespace {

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
    EXPECT_EQ(run.status, 1);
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
        {"wrong password", MakePackage(kPassword, archive_), "wrong", 163,
         "密码错误！ (163): p.qn: The password does not open the package."},
        {"bad magic", "QRN4 and then some bytes", kPassword, 160,
         "无效的数据包文件 (160): p.qn: The file does not start with the 8-byte magic of a "
         "package."},
        {"truncated payload", MakePackage(kPassword, archive_).substr(0, 1000), kPassword, 161,
         "无效的数据包文件 (161): p.qn: Invalid package: its payload of 984 bytes is not a whole "
         "number of 16-byte blocks."},
    };
    for (const Case& c : cases) {
        WriteFile(dir_ / "p.qn", c.package);
        WriteFile(dir_ / "p.zip", "earlier archive");
        WriteFile(dir_ / "pw", c.password);
        Outcome run = Cli("decrypt p.qn --force --password-file pw", "");
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, std::string(c.text) + "\n") << c.name;
        EXPECT_EQ(ReadFile(dir_ / "p.zip"), "earlier archive") << c.name;
    }
}

// Without --verbose too, the last line names the file that failed and why: the package is not
// to blame for an output that cannot be written.
TEST_F(CliTest, OutcomeLineNamesTheFileThatFailedAndWhy) {
    struct Case {
        std::string arguments;
        std::string shell;
        std::string line;
    };
    const Case cases[] = {
        {"decrypt missing.qn -o x.zip", "",
         "文件打开失败 (1): Couldn't open package file: missing.qn was not found.\n"},
        {"decrypt site.qn -o /nonexistent/x.zip", "",
         "文件打开失败 (1): Couldn't open output file: The folder /nonexistent was not found.\n"},
        {"decrypt site.qn -o big.zip", "ulimit -f 16;",
         "文件打开失败 (1): Write output file failed: big.zip would exceed the file size "
         "limit.\n"},
    };
    for (const Case& c : cases) {
        Outcome run = Cli(c.arguments + " --password-stdin", "< password", c.shell);
        EXPECT_EQ(run.status, 1) << c.arguments;
        EXPECT_EQ(run.err, c.line);
    }
    ExpectEntries({"site.qn"});
}

TEST_F(CliTest, VerboseAddsTheLogLines) {
    Outcome run = Cli("decrypt site.qn -o out.zip --password-stdin --verbose", "<<< wrong");
    EXPECT_EQ(run.status, 163);
    std::regex expected(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S*commandrunner\.cpp:\d+:\S+\(\):INFO:ThreadId = 0x[0-9a-f]+\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S*commandsupport\.cpp:\d+:\S+\(\):ERROR:Invalid password\.\n)"
        R"(密码错误！ \(163\): site\.qn: The password does not open the package\.\n$)");
    EXPECT_TRUE(std::regex_match(run.err, expected)) << run.err;

    run = Cli("decrypt site.qn -o out.zip --password-stdin", "<<< wrong");
    EXPECT_EQ(run.err, "密码错误！ (163): site.qn: The password does not open the package.\n");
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

// Usage errors have a status of their own, apart from every result code (2 is out of memory).
TEST_F(CliTest, UsageErrorsExitWithThreeAndWriteNothing) {
    struct Case {
        std::string arguments;
        std::string input;
        const char* says;
    };
    const Case cases[] = {
        {"", "", "missing command"},
        {"unpack site.qn --password-stdin", "", "unknown command"},
        {"decrypt --password-stdin", "", "exactly one PACKAGE"},
        {"decrypt a.qn b.qn --password-stdin", "", "exactly one PACKAGE"},
        {"decrypt site.qn --bogus", "", "bogus"},
        {"decrypt site.qn --password-stdin --password-file password", "< password", "exclude"},
        {"decrypt site.qn", "< password", "no password"},
        {"decrypt site.qn --password-stdin", "<<< ''", "请填写数据包的密码！"},
        {"decrypt site.qn --password-file", "", "missing value after '--password-file'"},
        {"decrypt site.qn --force=yes --password-stdin", "< password", "--force takes no value"},
        {"check site.qn -o x.zip --password-stdin", "< password", "check writes nothing"},
        {"decrypt " + dir_.path() + "/noext --password-stdin", "< password", "give -o OUTPUT"},
        {"decrypt .qn --password-stdin", "< password", "give -o OUTPUT"},
        {"check site.qn --threads 0 --password-stdin", "< password",
         "--threads takes a number from 1 to 64, not '0'"},
        {"extract site.qn --threads 65 --password-stdin", "< password", "not '65'"},
        {"check site.qn --threads=four --password-stdin", "< password", "not 'four'"},
        {"extract site.qn --threads -2 --password-stdin", "< password", "not '-2'"},
        {"check site.qn --threads --password-stdin", "< password", "not '--password-stdin'"},
    };
    for (const Case& c : cases) {
        Outcome run = Cli(c.arguments, c.input);
        EXPECT_EQ(run.status, 3) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    }
    ExpectEntries({"site.qn"});
}

// Started with standard input closed (`<&-`), quarn-cli finds nothing there, as on an empty one,
// whichever source the password comes from: the descriptors it opens itself never stand in for
// standard input. (The timeout only catches a hang.)
TEST_F(CliTest, ClosedStandardInputIsAnEmptyOneForEveryPasswordSource) {
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"check site.qn --password-stdin", 3, "quarn-cli: 请填写数据包的密码！\n"},
        {"check site.qn --password-file password", 0, "密码正确: site.qn\n"},
        {"check site.qn", 3, "quarn-cli: no password: use --password-stdin or --password-file\n"},
        {"decrypt site.qn --password-stdin", 3, "quarn-cli: 请填写数据包的密码！\n"},
        {"decrypt site.qn --password-file password", 0, "解密完成: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::remove((dir_ / "site.zip").c_str());
        Outcome run = Cli(c.arguments, "<&-", "timeout -s KILL 60");
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(run.err.starts_with(c.says)) << run.err;
    }
    EXPECT_TRUE(ReadFile(dir_ / "site.zip") == archive_);
}

TEST_F(CliTest, HelpAndVersion) {
    Outcome run = Cli("--version", "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "quarn-cli 1.0.0.1\n");
    run = Cli("--help", "");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("quarn-cli decrypt PACKAGE"), std::string::npos);
}

// The columns `line` takes on a terminal: a Chinese character takes two.
int Columns(const std::string& line) {
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) return -1;
    locale_t previous = ::uselocale(utf8);
    std::mbstate_t state{};
    int columns = 0;
    for (std::size_t at = 0; at < line.size();) {
        wchar_t c = 0;
        const std::size_t length = std::mbrtowc(&c, line.data() + at, line.size() - at, &state);
        if (length == 0 || length > line.size() - at) {
            columns = -1;
            break;
        }
        at += length;
        columns += std::max(::wcwidth(c), 0);
    }
    ::uselocale(previous);
    ::freelocale(utf8);
    return columns;
}

// Wider lines wrap mid-word in an 80-column terminal: the help, and every usage error with the
// pointer to it, fit.
TEST_F(CliTest, HelpAndUsageTextsFitEightyColumns) {
    struct Case {
        std::string arguments;
        std::string input;
    };
    const Case cases[] = {
        {"--help", ""},
        {"-h", ""},
        {"", ""},
        {"unpack site.qn", ""},
        {"decrypt", ""},
        {"decrypt site.qn --bogus", ""},
        {"decrypt site.qn --password-file", ""},
        {"decrypt site.qn --force=yes", ""},
        {"decrypt site.qn --password-stdin --password-file password", ""},
        {"decrypt site.qn", "< password"},
        {"decrypt site.qn --password-stdin", "<<< ''"},
        {"decrypt site.qn -o ''", ""},
        {"check site.qn -o x.zip", ""},
        {"list site.qn --quick", ""},
        {"extract site.qn -o x", ""},
        {"extract site.qn --keep-damaged", ""},
        {"extract .qn", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = Cli(c.arguments, c.input);
        const std::string shown = run.out + run.err;
        EXPECT_FALSE(shown.empty());
        std::size_t lines = 0;
        std::size_t start = 0;
        while (start < shown.size()) {
            std::size_t end = shown.find('\n', start);
            if (end == std::string::npos) end = shown.size();
            const std::string line = shown.substr(start, end - start);
            const int columns = Columns(line);
            EXPECT_TRUE(columns >= 0 && columns <= 80) << columns << " columns: " << line;
            start = end + 1;
            ++lines;
        }
        if (c.arguments.starts_with("-")) {
            EXPECT_GT(lines, 50u) << "not the whole help";
        }
    }
}

// quarn-cli with a disk that reads `bytesPerSecond`: a job over a few megabytes runs for
// seconds, on any machine, however loaded. ASan wants its runtime first among the libraries;
// here the disk comes first.
std::string SlowDisk(int bytesPerSecond) {
    return "env SLOW_DISK_BYTES_PER_SECOND=" + std::to_string(bytesPerSecond) +
           " LD_PRELOAD='" QUARN_CLI_SHIM
           "'"
           " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 ";
}

// The lines a terminal shows once it has been given `screen`: a carriage return goes back to the
// start of the line, ESC [ K erases to its end, a line feed goes down a line.
std::vector<std::string> ScreenLines(const std::string& screen) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        std::string& line = lines.back();
        if (screen.compare(i, 3, "\033[K") == 0) {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else if (screen[i] == '\r') {
            column = 0;
        } else if (screen[i] == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = screen[i];
            } else {
                line += screen[i];
            }
            ++column;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// Every text drawn on the screen that starts with `prefix`, each once.
std::set<std::string> TextsDrawn(const std::string& screen, const std::string& prefix) {
    std::set<std::string> drawn;
    std::string text;
    for (std::size_t i = 0; i <= screen.size(); ++i) {
        if (i == screen.size() || screen[i] == '\r' || screen[i] == '\n') {
            if (text.starts_with(prefix)) drawn.insert(text);
            text.clear();
        } else if (screen.compare(i, 3, "\033[K") == 0) {
            i += 2;
        } else {
            text += screen[i];
        }
    }
    return drawn;
}

// On a terminal a job that runs past a second shows its progress on a line it replaces as it
// goes and takes away at the end, so that the outcome line stands alone. A short job shows none,
// and no job does whose standard error is a file or a pipe.
TEST_F(CliTest, LongJobShowsProgressOnlyOnATerminal) {
    const std::string archive = MakeZip("add('keys.bin', bytes(range(256)) * (24 << 10))");
    WriteFile(package_, MakePackage(kPassword, archive));
    // About two seconds for each command over the 6 MiB.
    const std::string slowDisk = SlowDisk(3 << 20);
    struct Case {
        std::string arguments;
        std::string progress;
        std::string outcome;
    };
    const Case cases[] = {
        {"decrypt site.qn", "正在解密，请稍候...", "解密完成: " + dir_.path() + "/site.zip"},
        {"check site.qn", "正在校验，请稍候...", "密码正确: site.qn"},
        {"extract site.qn -C out", "正在解压，请稍候...", "解压完成: out (1 file)"},
    };
    const std::regex figures(
        " +\\d+% \\(\\d+(\\.\\d)? (B|KiB|MiB) / 6\\.0 MiB, \\d+(\\.\\d)? (B|KiB|MiB)/s, "
        "(\\d+:\\d\\d|--) left\\)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = OnATerminal(c.arguments + " --password-file password", slowDisk);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::set<std::string> drawn = TextsDrawn(run.err, c.progress);
        EXPECT_GE(drawn.size(), 2u) << "not updated: " << run.err;
        for (const std::string& text : drawn)
            EXPECT_TRUE(std::regex_match(text.substr(c.progress.size()), figures)) << text;
        EXPECT_EQ(ScreenLines(run.err), std::vector<std::string>{c.outcome}) << run.err;
    }
    EXPECT_TRUE(ReadFile(dir_ / "site.zip") == archive);

    Outcome quick = OnATerminal("decrypt site.qn --force --password-file password");
    EXPECT_EQ(quick.status, 0);
    EXPECT_EQ(quick.err, "解密完成: " + dir_.path() + "/site.zip\r\n");

    Outcome intoAFile = Cli("decrypt site.qn --force --password-stdin", "< password", slowDisk);
    EXPECT_EQ(intoAFile.status, 0);
    EXPECT_EQ(intoAFile.err, "解密完成: " + dir_.path() + "/site.zip\n");
    std::string intoAPipe = "cd '" + dir_.path() + "' && " + slowDisk +
                            "'" QUARN_CLI
                            "' check site.qn --password-file password 2>&1 >/dev/null | cat "
                            "> .piped";
    ASSERT_EQ(std::system(intoAPipe.c_str()), 0);
    EXPECT_EQ(ReadFile(dir_ / ".piped"), "密码正确: site.qn\n");
}

// decrypt's verifier reads the archive as the job writes it, from memory: only its central
// directory and local headers come from the package a second time. An entry that libarchive
// decodes (bzip2 here) is handed its own bytes from the same stream, so the package is read once
// whatever the methods inside.
TEST_F(CliTest, DecryptReadsThePackageOnceWhateverTheMethodsInside) {
    struct Case {
        const char* name;
        const char* lines;
    };
    const Case cases[] = {
        {"all stored",
         "import random\nr = random.Random(7)\n"
         "add('a.bin', r.randbytes(3 << 20))\nadd('b.bin', r.randbytes(3 << 20))"},
        {"a bzip2 entry first",
         "import random\nr = random.Random(7)\n"
         "out.writestr('a.bin', r.randbytes(3 << 20), compress_type=zipfile.ZIP_BZIP2)\n"
         "add('b.bin', r.randbytes(3 << 20))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(package_, MakePackage(kPassword, MakeZip(c.lines)));
        const std::string counting = "env COUNT_READS_OF='" + package_ + "' COUNT_READS_INTO='" +
                                     (dir_ / ".count") +
                                     "' LD_PRELOAD='" QUARN_CLI_SHIM
                                     "' ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                     "verify_asan_link_order=0 ";
        Outcome run = Cli("decrypt site.qn --force --password-stdin", "< password", counting);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::uint64_t size = ReadFile(package_).size();
        const std::uint64_t read = std::stoull(ReadFile(dir_ / ".count"));
        EXPECT_GE(read, size);
        EXPECT_LE(read, size + (1u << 20)) << "the package read " << read << " bytes for " << size;
    }
}

// On several threads each worker reads its run of entries and nothing past it, and the layout
// reads the central directory and each local header once: check and extract of many small
// entries read the package's bytes about twice (headers are most of such an archive, and the
// workers read the data with the headers between), not a window of other workers' entries for
// every run, nor the directory once for every record that ends a window (ten times, before).
TEST_F(CliTest, WorkersReadThePackageAboutOnce) {
    WriteFile(package_, MakePackage(kPassword, MakeZip("for i in range(5000):\n"
                                                       "    add('d%02d/f%05d' % (i // 100, i), "
                                                       "b'key %d' % i)")));
    const std::uint64_t size = ReadFile(package_).size();
    const std::string counting = "env COUNT_READS_OF='" + package_ + "' COUNT_READS_INTO='" +
                                 (dir_ / ".count") +
                                 "' LD_PRELOAD='" QUARN_CLI_SHIM
                                 "' ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                 "verify_asan_link_order=0 ";
    for (const char* command :
         {"check site.qn --threads 4", "extract site.qn -C out --threads 4"}) {
        SCOPED_TRACE(command);
        Outcome run = Cli(std::string(command) + " --password-stdin", "< password", counting);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::uint64_t read = std::stoull(ReadFile(dir_ / ".count"));
        EXPECT_LE(read, 3 * size) << "the package read " << read << " bytes for " << size;
    }
}

// With --verbose on a terminal, a log line written while the progress line stands starts on a
// line of its own, and the progress line comes back below it.
TEST_F(CliTest, VerboseLogLinesDoNotRunIntoTheProgressLine) {
    WriteFile(package_, MakePackage(kPassword, FakeArchive(12 << 20)));
    // The archive is refused at 8 MiB: two seconds into the job, so after the line shows.
    Outcome run = OnATerminal("decrypt site.qn --verbose --password-file password",
                              "ulimit -f 8192; " + SlowDisk(4 << 20));
    EXPECT_EQ(run.status, 1);
    const std::string& screen = run.err;
    std::regex logLineOnItsOwn(
        "\r\033\\[K\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [^\n]*:ERROR:Write output file "
        "failed: [^\n]*\r\n\r?正在解密，请稍候... +\\d+% \\(");
    EXPECT_TRUE(std::regex_search(screen, logLineOnItsOwn)) << screen;
    const std::regex logLineStart("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    for (auto at = std::sregex_iterator(screen.begin(), screen.end(), logLineStart);
         at != std::sregex_iterator(); ++at) {
        const std::string before = screen.substr(0, static_cast<std::size_t>(at->position()));
        EXPECT_TRUE(before.empty() || before.ends_with("\n") || before.ends_with("\033[K"))
            << "a log line runs into the text before it: " << screen;
    }
    const std::vector<std::string> lines = ScreenLines(screen);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("文件打开失败 (1): Write output file failed: ")) << screen;
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("请稍候"), std::string::npos) << screen;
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

// decrypt puts only a whole archive in place; the package format has no checksum, so it reads
// the archive as it writes it. For each package: the exit status, the outcome line and what is
// at the target afterwards, with nothing there before and with an earlier archive that --force
// lets it replace.
TEST_F(CliTest, DecryptPutsOnlyAWholeArchiveInPlace) {
    using Verdict = JudgedPackage::Verdict;
    const std::vector<JudgedPackage> packages = PackagesToJudge(kPassword);
    ASSERT_FALSE(packages.empty());
    const std::string target = dir_.path() + "/p.zip";
    for (const JudgedPackage& p : packages) {
        WriteFile(dir_ / "p.qn", p.package);
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(p.name + (earlier ? ", replacing an earlier archive" : ""));
            std::remove(target.c_str());
            if (earlier) WriteFile(target, "earlier archive");
            Outcome run =
                Cli(std::string("decrypt p.qn --password-stdin") + (earlier ? " --force" : ""));
            switch (p.verdict) {
                case Verdict::kWhole:
                    EXPECT_EQ(run.status, 0);
                    EXPECT_EQ(run.err, "解密完成: " + target + "\n");
                    break;
                case Verdict::kUnverified:
                    EXPECT_EQ(run.status, 0);
                    EXPECT_EQ(run.err, "解密完成: " + target + "; 1 of 21 entries not verified: " +
                                           p.entry + " (" + p.why + ")\n");
                    break;
                case Verdict::kDamaged:
                    EXPECT_EQ(run.status, 164);
                    EXPECT_EQ(run.err.rfind("归档已损坏 (164): p.qn: " +
                                                (p.entry.empty() ? "" : p.entry + ": "),
                                            0),
                              0u)
                        << run.err;
                    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
                    break;
            }
            if (p.verdict != Verdict::kDamaged) {
                EXPECT_TRUE(ReadFile(target) == p.archive) << "not the archive byte for byte";
                ExpectEntries({"p.qn", "p.zip", "site.qn"});
            } else if (earlier) {
                EXPECT_EQ(ReadFile(target), "earlier archive");
                ExpectEntries({"p.qn", "p.zip", "site.qn"});
            } else {
                ExpectEntries({"p.qn", "site.qn"});
            }
        }
    }
}

// Someone who wants the damaged bytes asks for them: they are written, and the status still
// says the archive is damaged.
TEST_F(CliTest, KeepDamagedWritesTheDamagedArchiveAndStillExits164) {
    const std::vector<JudgedPackage> packages = PackagesToJudge(kPassword);
    ASSERT_GE(packages.size(), 6u);
    const std::string target = dir_.path() + "/p.zip";
    for (const JudgedPackage* p : {&packages[2], &packages[5]}) {
        SCOPED_TRACE(p->name);
        ASSERT_EQ(p->verdict, JudgedPackage::Verdict::kDamaged);
        WriteFile(dir_ / "p.qn", p->package);
        WriteFile(target, "earlier archive");
        Outcome run = Cli("decrypt p.qn --force --keep-damaged --password-stdin");
        EXPECT_EQ(run.status, 164);
        EXPECT_EQ(run.err.rfind("归档已损坏 (164): p.qn: ", 0), 0u) << run.err;
        EXPECT_TRUE(run.err.ends_with("; written anyway to " + target + "\n")) << run.err;
        // What the package holds, as it decrypts: the archive cut short, or whole but for the
        // damaged blocks.
        const std::string written = ReadFile(target);
        if (p->package.size() < packages[0].package.size()) {
            EXPECT_LT(written.size(), p->archive.size());
            EXPECT_TRUE(p->archive.compare(0, written.size(), written) == 0);
        } else {
            ASSERT_EQ(written.size(), p->archive.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < written.size(); ++i)
                differing += written[i] != p->archive[i];
            EXPECT_GT(differing, 0u);
            EXPECT_LE(differing, 32u);
        }
    }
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
    // 100 bytes: the smallest archive that holds a file.
    for (std::size_t size : {100u, 1008u, 1024u, 1040u, 70000u}) {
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

// Paths are bytes: names that are not UTF-8 (Latin-1 from old systems, GBK from Windows
// archives) reach the file system exactly as given, in every locale.
TEST_F(CliTest, PathsThatAreNotUtf8StayAsGiven) {
    struct Case {
        const char* name;
        std::string package;
        std::string options;
        std::string output;
    };
    const Case cases[] = {
        {"Latin-1 package", "caf\xe9.qn", "", "caf\xe9.zip"},
        {"GBK package", "\xc3\xdc\xc2\xeb.qn", "", "\xc3\xdc\xc2\xeb.zip"},
        {"Latin-1 output", "site.qn", "-o 'out\xe9.zip'", "out\xe9.zip"},
        {"Latin-1 password file", "site.qn", "-o x.zip --password-file 'pw\xe9'", "x.zip"},
    };
    WriteFile(dir_ / "pw\xe9", std::string(kPassword) + "\n");
    for (const char* locale : {"C", "C.UTF-8"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + ": " + c.name);
            WriteFile(dir_ / c.package, MakePackage(kPassword, archive_));
            std::string password =
                c.options.find("--password-file") == std::string::npos ? " --password-stdin" : "";
            Outcome run = Cli("decrypt '" + c.package + "' " + c.options + password, "< password",
                              std::string("LC_ALL=") + locale);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(ReadFile(dir_ / c.output) == archive_);
            std::remove((dir_ / c.output).c_str());
            if (c.package != "site.qn") std::remove((dir_ / c.package).c_str());
        }
    }
    ExpectEntries({"pw\xe9", "site.qn"});
}

// A folder as OUTPUT takes the default name; a device or pipe is refused before anything is
// decrypted, with a reason, instead of failing with "Invalid argument" after the work.
TEST_F(CliTest, OutputIsAFileOrAFolderToWriteInto) {
    ASSERT_EQ(::mkdir((dir_ / "keys").c_str(), 0700), 0);
    Outcome run = Cli("decrypt site.qn -o keys --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "解密完成: keys/site.zip\n");
    EXPECT_TRUE(ReadFile(dir_ / "keys/site.zip") == archive_);

    run = Cli("decrypt site.qn -o keys/ --password-stdin");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "文件打开失败 (1): keys/site.zip exists; use --force to replace it.\n");

    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (const std::string& device : {std::string("/dev/null"), dir_ / "fifo"}) {
        run = Cli("decrypt site.qn --force --password-stdin -o " + device);
        EXPECT_EQ(run.status, 1) << device;
        EXPECT_EQ(run.err, "文件打开失败 (1): " + device +
                               " is not a regular file: OUTPUT must be a file, or a folder to "
                               "write the archive into.\n");
    }
}

// "lnk/../pk.qn" names a file in the parent of the link's target, and its archive goes there.
TEST_F(CliTest, DefaultOutputGoesToThePackagesRealFolder) {
    ASSERT_EQ(::mkdir((dir_ / "other").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir_ / "other/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("other/sub", (dir_ / "lnk").c_str()), 0);
    WriteFile(dir_ / "other/pk.qn", MakePackage(kPassword, archive_));
    Outcome run = Cli("decrypt lnk/../pk.qn --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "解密完成: " + dir_.path() + "/other/pk.zip\n");
    EXPECT_TRUE(ReadFile(dir_ / "other/pk.zip") == archive_);
    ExpectEntries({"lnk", "other", "site.qn"});
}

TEST_F(CliTest, UnreadablePasswordFileIsAFileFailure) {
    Outcome run = Cli("decrypt site.qn --password-file nowhere", "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "文件打开失败 (1): Couldn't read the password: nowhere was not found.\n");
    ExpectEntries({"site.qn"});
}

// Notepad on Windows starts a UTF-8 text file with a byte-order mark; it is not typed.
TEST_F(CliTest, ByteOrderMarkBeforeThePasswordIsNotPartOfIt) {
    WriteFile(dir_ / "pw", "\xEF\xBB\xBF" + std::string(kPassword) + "\r\n");
    EXPECT_EQ(Cli("check site.qn --password-file pw", "").status, 0);
    EXPECT_EQ(Cli("check site.qn --password-stdin", "< pw").status, 0);
}

// Every password read is bounded: a stream that never ends a line is an error, not a memory leak.
TEST_F(CliTest, PasswordsAreBoundedAtSixtyFourKibibytes) {
    std::string longest(65536, 'p');
    WriteFile(package_, MakePackage(longest, archive_));
    WriteFile(dir_ / "pw", longest + "\r\n");
    EXPECT_EQ(Cli("check site.qn --password-file pw", "").status, 0);

    WriteFile(dir_ / "pw", longest + "p\n");
    Outcome run = Cli("check site.qn --password-file pw", "");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "quarn-cli: the password from pw is longer than 65536 bytes");

    run = Cli("check site.qn --password-stdin", "< /dev/zero");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("the password from standard input is longer than 65536 bytes"),
              std::string::npos)
        << run.err;
}

// Standard error read by a program that went away: the write fails, the result stays.
TEST_F(CliTest, ClosedReaderOfStandardErrorDoesNotChangeTheExitStatus) {
    for (const auto& [password, status] : {std::pair{kPassword, 0}, std::pair{"wrong", 163}}) {
        WriteFile(dir_ / "pw", password);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        ::close(pipeFds[0]);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(pipeFds[1], STDERR_FILENO);
            if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
            ::execl(QUARN_CLI, QUARN_CLI, "check", "site.qn", "--password-file", "pw", nullptr);
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        int raw = 0;
        ASSERT_EQ(::waitpid(child, &raw, 0), child);
        EXPECT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), status);
    }
}

}  // namespace

namespace {

TEST_F(ArchiveCliTest, ListShowsEachEntryAsTextOrJsonAndWritesNothing) {
    UseArchive(R"(
add('keys/', kind='dir', mode=0o755)
add('keys/server.key', b'k' * 5000, deflate=True)
add_raw('密钥.key'.encode('cp936'), b'windows')
add_raw(b'\xff\xfe.bin', b'neither')
)");
    Outcome run = Cli("list site.qn --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "           0  2024-05-17 10:30  keys/\n"
              "        5000  2024-05-17 10:30  keys/server.key\n"
              "           7  2024-05-17 10:30  密钥.key\n"
              "           7  2024-05-17 10:30  \\xFF\\xFE.bin\n");
    EXPECT_EQ(run.err, "");

    run = Cli("list site.qn --json --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    std::string check =
        "import json, sys\nentries = json.load(open('.json'))\n"
        "print(' '.join(e['name'] + ':' + e['type'] + ':' + str(e['size']) + ':'"
        " + e['encoding'] for e in entries))\nprint(entries[3]['name_hex'])\n";
    WriteFile(dir_ / ".json", run.out);
    WriteFile(dir_ / "check.py", check);
    std::string command = "cd '" + dir_.path() + "' && python3 check.py > .parsed";
    ASSERT_EQ(std::system(command.c_str()), 0) << run.out;
    EXPECT_EQ(ReadFile(dir_ / ".parsed"),
              "keys/:directory:0:utf-8 keys/server.key:file:5000:utf-8 密钥.key:file:7:cp936 "
              "\\xFF\\xFE.bin:file:7:bytes\nfffe2e62696e\n");
    std::remove((dir_ / ".json").c_str());
    std::remove((dir_ / ".parsed").c_str());
    std::remove((dir_ / "check.py").c_str());
    ExpectEntries({"site.qn"});
}

TEST_F(ArchiveCliTest, ExtractWritesTheFilesBesideThePackageAndNeverTheArchive) {
    UseArchive("add('keys/server.key', b'secret key')\nadd_raw('证书.pem'.encode('cp936'), b'c')");
    Outcome run = Cli("extract site.qn --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "解压完成: " + dir_.path() + "/site (2 files)\n");
    EXPECT_EQ(ReadFile(dir_ / "site/keys/server.key"), "secret key");
    EXPECT_EQ(ReadFile(dir_ / "site/证书.pem"), "c");
    ExpectEntries({"site", "site.qn"});

    run = Cli("extract site.qn --password-stdin");
    EXPECT_EQ(run.status, 168);
    EXPECT_EQ(run.err, "文件已存在 (168): site.qn: keys/server.key: " + dir_.path() +
                           "/site/keys/server.key exists; use --force\n");
    run = Cli("extract site.qn -C site --force --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "解压完成: site (2 files)\n");
}

// The package has no checksum: only reading every entry finds damage, which --quick does not.
TEST_F(ArchiveCliTest, CheckReadsEveryEntryUnlessQuick) {
    std::string archive = MakeZip("add('a.txt', b'a')\nadd('b.bin', bytes(range(256)) * 400)");
    std::string package = MakePackage(kPassword, archive);
    package[16 + archive.size() / 2] ^= 0x01;
    WriteFile(package_, package);
    Outcome run = Cli("check site.qn --password-stdin");
    EXPECT_EQ(run.status, 164);
    EXPECT_EQ(run.err.rfind("归档已损坏 (164): site.qn: b.bin: ", 0), 0u) << run.err;
    run = Cli("check site.qn --quick --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "密码正确: site.qn\n");

    // Cut short by whole blocks: the padding check or the archive reading catches it.
    WriteFile(package_, MakePackage(kPassword, archive).substr(0, package.size() - 1024));
    run = Cli("check site.qn --password-stdin");
    EXPECT_TRUE(run.status == 161 || run.status == 164) << run.status << " " << run.err;
}

// --threads N and QUARN_THREADS give check and extract their workers; the option wins over the
// variable, a variable that is no number is a usage error, and every number of workers gives
// the same verdict, the same entry named and the same files.
TEST_F(ArchiveCliTest, ThreadsComeFromTheOptionOrTheVariableAndChangeNoVerdict) {
    const std::string lines =
        "import random\nchunk = random.Random(9).randbytes(1 << 18)\n"
        "for i in range(40): add('d%d/f%d.bin' % (i % 3, i), chunk[i:], deflate=(i % 2 == 0))\n";
    struct Case {
        const char* what;
        std::string archive;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"whole", MakeZip(lines), 0, ""},
        {"damaged twice",
         MakeZip(lines + "patch_field('d1/f7.bin', 14, 16, 0x1234, 4)\n"
                         "patch_field('d0/f33.bin', 14, 16, 0x1234, 4)\n"),
         164, ": d1/f7.bin: "},
    };
    const std::pair<const char*, const char*> ways[] = {
        {"", "--threads 1"},
        {"", "--threads 8"},
        {"QUARN_THREADS=8", ""},
        {"QUARN_THREADS=3", "--threads=2"},
        {"QUARN_THREADS=many", "--threads 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseArchiveBytes(c.archive);
        std::string firstErr;
        for (const auto& [variable, option] : ways) {
            SCOPED_TRACE(std::string(variable) + " " + option);
            Outcome run = Cli(std::string("check site.qn ") + option + " --password-stdin",
                              "< password", variable);
            EXPECT_EQ(run.status, c.status) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            if (firstErr.empty()) firstErr = run.err;
            EXPECT_EQ(run.err, firstErr);
            run = Cli(std::string("extract site.qn -C tree ") + option + " --password-stdin",
                      "< password", variable);
            EXPECT_EQ(run.status, c.status) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            if (c.status == 0) {
                for (int i = 0; i < 40; ++i) {
                    const std::string name =
                        "tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin";
                    EXPECT_EQ(ReadFile(dir_ / name).size(), (1u << 18) - i) << name;
                }
            } else {
                // What comes before the damage is there, nothing from it on.
                EXPECT_EQ(ReadFile(dir_ / "tree/d0/f6.bin").size(), (1u << 18) - 6);
                struct stat st {};
                EXPECT_NE(::lstat((dir_ / "tree/d1/f7.bin").c_str(), &st), 0);
                EXPECT_NE(::lstat((dir_ / "tree/d2/f8.bin").c_str(), &st), 0);
            }
            EXPECT_EQ(std::system(("rm -rf '" + (dir_ / "tree") + "'").c_str()), 0);
        }
    }
    Outcome run = Cli("check site.qn --password-stdin", "< password", "QUARN_THREADS=many");
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("QUARN_THREADS takes a number from 1 to 64, not 'many'"),
              std::string::npos)
        << run.err;
    run = Cli("list site.qn --password-stdin", "< password", "QUARN_THREADS=many");
    EXPECT_EQ(run.status, 0) << "list reads on one thread and looks at no variable: " << run.err;
}

TEST_F(ArchiveCliTest, ArchiveFaultsHaveTheirOwnStatusesAndTexts) {
    struct Case {
        const char* lines;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"add_method('w.bin', b'abc', 97)", 166,
         "不支持的压缩方法 (166): site.qn: w.bin: Unsupported ZIP compression method (97: "
         "wav-pack)\n"},
        {"add('../x', b'x')", 167,
         "归档中有不安全的条目 (167): site.qn: ../x: the name would lead outside the folder "
         "(absolute or \"..\")\n"},
    };
    for (const Case& c : cases) {
        UseArchive(c.lines);
        Outcome run = Cli("extract site.qn -C out --password-stdin");
        EXPECT_EQ(run.status, c.status) << c.lines;
        EXPECT_EQ(run.err, c.line);
        ExpectEntries({"site.qn"});
    }
    WriteFile(dir_ / "s.txt", "secret");
    std::string make = "cd '" + dir_.path() + "' && zip -q -P zippass enc.zip s.txt";
    ASSERT_EQ(std::system(make.c_str()), 0);
    WriteFile(package_, MakePackage(kPassword, ReadFile(dir_ / "enc.zip")));
    Outcome run = Cli("check site.qn --password-stdin");
    EXPECT_EQ(run.status, 165);
    EXPECT_EQ(run.err,
              "归档中有加密的条目 (165): site.qn: s.txt: the entry is encrypted inside "
              "the ZIP archive\n");
}

// Names reach a terminal escaped, so none can forge a line, a control sequence or its own
// reading direction; JSON carries every name that has characters exactly.
TEST_F(ArchiveCliTest, NamesAreEscapedOnTheTerminalAndExactInJson) {
    UseArchive(R"(
add('back\\slash/x', b'1')
add('tab\tname', b'2')
add('next\u0085line', b'3')
add('gpj\u202eexe.key', b'4')
add_raw_flagged(b'\xff\xfe.key', b'5')
)");
    Outcome run = Cli("list site.qn --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "           1  2024-05-17 10:30  back\\\\slash/x\n"
              "           1  2024-05-17 10:30  tab\\x09name\n"
              "           1  2024-05-17 10:30  next\\u0085line\n"
              "           1  2024-05-17 10:30  gpj\\u202Eexe.key\n"
              "           1  2024-05-17 10:30  \\xFF\\xFE.key\n");

    run = Cli("list site.qn --json --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\t'), std::string::npos);
    EXPECT_EQ(run.out.find("\u0085"), std::string::npos);
    EXPECT_EQ(run.out.find("\u202e"), std::string::npos);
    WriteFile(dir_ / ".json", run.out);
    WriteFile(dir_ / "check.py",
              "import json\n"
              "entries = json.load(open('.json'))\n"
              "expected = ['back\\\\slash/x', 'tab\\tname', 'next\\u0085line', "
              "'gpj\\u202eexe.key']\n"
              "assert [e['name'] for e in entries[:4]] == expected, entries\n"
              "assert all(e['encoding'] == 'utf-8' for e in entries[:4]), entries\n"
              "assert entries[4]['encoding'] == 'bytes', entries\n"
              "assert entries[4]['name_hex'] == 'fffe2e6b6579', entries\n");
    std::string command = "cd '" + dir_.path() + "' && python3 check.py";
    EXPECT_EQ(std::system(command.c_str()), 0) << run.out;
    for (const char* name : {".json", "check.py"})
        std::remove((dir_ / name).c_str());

    // The flagged name that is not UTF-8 is still a name: its file comes out under its bytes.
    run = Cli("extract site.qn -C out --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir_ / "out/\xff\xfe.key"), "5");
}

TEST_F(ArchiveCliTest, OutcomeLineEscapesTheNamesItShows) {
    UseArchive("add('../\\u009b31m\\u202e', b'x')");
    Outcome run = Cli("extract site.qn -C out --password-stdin");
    EXPECT_EQ(run.status, 167);
    EXPECT_EQ(run.err,
              "归档中有不安全的条目 (167): site.qn: ../\\u009B31m\\u202E: the name would "
              "lead outside the folder (absolute or \"..\")\n");
}

// Every command names the file at fault and why, in the same words.
TEST_F(ArchiveCliTest, EveryCommandNamesTheReasonOfAFailure) {
    WriteFile(dir_ / "bad.qn", "not a package at all");
    struct Case {
        const char* package;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"missing.qn", 1,
         "文件打开失败 (1): Couldn't open package file: missing.qn was not found.\n"},
        {"bad.qn", 160,
         "无效的数据包文件 (160): bad.qn: The file does not start with the 8-byte magic of a "
         "package.\n"},
    };
    for (const char* command : {"decrypt", "check", "list", "extract"}) {
        for (const Case& c : cases) {
            Outcome run = Cli(std::string(command) + " " + c.package + " --password-stdin");
            EXPECT_EQ(run.status, c.status) << command << " " << c.package;
            EXPECT_EQ(run.err, c.line) << command;
        }
    }
    ExpectEntries({"bad.qn", "site.qn"});
}

// quarn-cli with `variable` set for the shim preloaded into it: a crypto library that fails, or
// a system that starts no thread. ASan wants its runtime first among the libraries; here the
// shim comes first.
std::string Failing(const std::string& variable) {
    return "env " + variable +
           " LD_PRELOAD='" QUARN_CLI_SHIM
           "' ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 ";
}

// Every outcome's last line has one form, `TEXT (N): ` and then the file at fault, the entry if
// there is one, and why (a file step's reason names its file), the reason a sentence of this
// program's; the diagnostic log keeps the job's own lines, a record in the words the job has
// always used, never a reason to show.
TEST_F(ArchiveCliTest, EveryOutcomeLineGivesItsOutcomeFileAndReasonInTheProgramsWords) {
    const std::string good = ReadFile(package_);
    const std::string magic("QRN3\0\0\0\0", 8);
    WriteFile(dir_ / "s.txt", "secret");
    std::string zip = "cd '" + dir_.path() + "' && zip -q -P zippass enc.zip s.txt";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    const std::string encrypted = MakePackage(kPassword, ReadFile(dir_ / "enc.zip"));
    std::remove((dir_ / "enc.zip").c_str());
    std::remove((dir_ / "s.txt").c_str());
    WriteFile(dir_ / "out.zip", "an earlier archive");
    ASSERT_EQ(::mkdir((dir_ / "keys").c_str(), 0700), 0);
    WriteFile(dir_ / "keys/key.pem", "an earlier key");

    struct Case {
        const char* name;
        std::string package;    // p.qn
        std::string arguments;  // the password comes from standard input
        std::string shell;      // before quarn-cli
        int status;
        std::string line;
        std::string logged;  // the job's own line in the log; empty where it has none
    };
    const Case cases[] = {
        {"no package", "", "decrypt missing.qn -o new.zip", "", 1,
         "文件打开失败 (1): Couldn't open package file: missing.qn was not found.",
         "Couldn't open package file: missing.qn was not found."},
        {"OUTPUT exists", good, "decrypt p.qn -o out.zip", "", 1,
         "文件打开失败 (1): out.zip exists; use --force to replace it.", ""},
        {"no thread", good, "decrypt p.qn -o new.zip", Failing("FAIL_THREADS=1"), 2,
         "内存不足 (2): p.qn: The archive could not be verified: no thread could be started.", ""},
        {"no MD5 for the password", good, "check p.qn", Failing("FAIL_MD5_SET_UP=1"), 64,
         "MD5函数库初始化失败 (64): p.qn: The crypto library offers no MD5, needed to compute the "
         "digest of the password.",
         "Use MD5 calculate the key failed: 64"},
        {"no MD5 for the key", good, "check p.qn", Failing("FAIL_MD5_SET_UP=2"), 64,
         "MD5函数库初始化失败 (64): p.qn: The crypto library offers no MD5, needed to compute the "
         "AES key.",
         "Use MD5 calculate the AES KEY failed: 64"},
        {"no MD5 for the IV", good, "decrypt p.qn -o new.zip", Failing("FAIL_MD5_SET_UP=3"), 64,
         "MD5函数库初始化失败 (64): p.qn: The crypto library offers no MD5, needed to compute the "
         "IV.",
         "Use MD5 calculate the IV failed: 64"},
        {"MD5 fails", good, "list p.qn", Failing("FAIL_MD5=2"), 65,
         "MD5计算出错 (65): p.qn: The crypto library failed while computing the AES key with "
         "MD5.",
         "Use MD5 calculate the AES KEY failed: 65"},
        {"AES key refused", good, "decrypt p.qn -o new.zip", Failing("FAIL_AES_SET_UP=1"), 66,
         "AES函数库出错 (66): p.qn: The crypto library refused to set up AES-128-CBC decryption "
         "with the derived key.",
         "AES_set_decrypt_key() failed."},
        {"AES fails", good, "extract p.qn -C new", Failing("FAIL_AES=1"), 66,
         "AES函数库出错 (66): p.qn: The crypto library failed to decrypt AES-128-CBC blocks.",
         "The crypto library failed to decrypt AES-128-CBC blocks."},
        {"empty file", "", "decrypt p.qn -o new.zip", "", 160,
         "无效的数据包文件 (160): p.qn: The file is shorter than the 8-byte magic that starts "
         "every package.",
         "Check magic failed, The file is too small."},
        {"another magic", "QRN4 and then some bytes", "check p.qn", "", 160,
         "无效的数据包文件 (160): p.qn: The file does not start with the 8-byte magic of a "
         "package.",
         "Check magic failed."},
        {"salt cut short", magic + "1234567", "list p.qn", "", 160,
         "无效的数据包文件 (160): p.qn: The file ends within the 8-byte salt that follows the "
         "magic.",
         "Read salt failed, The file is too small."},
        {"header alone", magic + "12345678", "check p.qn --quick", "", 161,
         "无效的数据包文件 (161): p.qn: Invalid package: it holds no payload after its 16-byte "
         "header, so no archive.",
         "Invalid package: it holds no payload after its 16-byte header, so no archive."},
        {"wrong password", MakePackage("another password", archive_), "decrypt p.qn -o new.zip", "",
         163, "密码错误！ (163): p.qn: The password does not open the package.",
         "Invalid password."},
        {"damaged archive", MakePackage(kPassword, MakeZip("add_declaring('b.bin', b'abc', 4)")),
         "check p.qn", "", 164,
         "归档已损坏 (164): p.qn: b.bin: 3 bytes where the archive declares 4", ""},
        {"encrypted entry", encrypted, "check p.qn", "", 165,
         "归档中有加密的条目 (165): p.qn: s.txt: the entry is encrypted inside the ZIP archive",
         ""},
        {"unsupported method", MakePackage(kPassword, MakeZip("add_method('w.bin', b'abc', 97)")),
         "extract p.qn -C new", "", 166,
         "不支持的压缩方法 (166): p.qn: w.bin: Unsupported ZIP compression method (97: wav-pack)",
         ""},
        {"unsafe entry", MakePackage(kPassword, MakeZip("add('../x', b'x')")),
         "extract p.qn -C new", "", 167,
         "归档中有不安全的条目 (167): p.qn: ../x: the name would lead outside the folder (absolute "
         "or \"..\")",
         ""},
        {"file to extract exists", good, "extract p.qn -C keys", "", 168,
         "文件已存在 (168): p.qn: key.pem: keys/key.pem exists; use --force", ""},
    };
    // The job's own lines, which the log keeps and no outcome line shows.
    const char* logTexts[] = {
        "Check magic failed", "Read salt failed",  "The file is too small", "Invalid password",
        "MD5 library init",   "Use MD5 calculate", "AES_set_decrypt_key()",
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir_ / "p.qn", c.package);
        Outcome run = Cli(c.arguments + " --password-stdin --verbose", "< password", c.shell);
        EXPECT_EQ(run.status, c.status) << run.err;
        ASSERT_TRUE(run.err.ends_with("\n")) << run.err;
        const std::size_t lastLine = run.err.rfind('\n', run.err.size() - 2) + 1;
        const std::string line = run.err.substr(lastLine, run.err.size() - lastLine - 1);
        EXPECT_EQ(line, c.line);
        const std::regex form(R"(^\S+ \()" + std::to_string(c.status) + R"(\): \S.*\S$)");
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        for (const char* logText : logTexts)
            EXPECT_EQ(line.find(logText), std::string::npos) << line;
        if (!c.logged.empty()) {
            EXPECT_NE(run.err.find(":ERROR:" + c.logged + "\n"), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(ReadFile(dir_ / "out.zip"), "an earlier archive");
    EXPECT_EQ(ReadFile(dir_ / "keys/key.pem"), "an earlier key");
    ExpectEntries({"keys", "out.zip", "p.qn", "site.qn"});
}

// A read-only file system is no refused access: no owner or mode would let the file be written.
TEST_F(CliTest, ReadOnlyFileSystemIsToldAsSuch) {
    if (std::system("unshare -rm true 2> /dev/null") != 0) {
        GTEST_SKIP() << "no user and mount namespace for a read-only file system of our own";
    }
    ASSERT_EQ(::mkdir((dir_ / "ro").c_str(), 0700), 0);
    WriteFile(dir_ / "ro/old.zip", "an earlier archive");
    // The folder, mounted read-only over itself in a namespace of quarn-cli's own.
    WriteFile(dir_ / "ro.sh", "mount --bind -o ro ro ro && exec \"$@\"\n");
    struct Case {
        std::string arguments;
        std::string line;
    };
    const Case cases[] = {
        {"decrypt site.qn -o ro/new.zip",
         "文件打开失败 (1): Couldn't open output file: ro/new.zip is on a read-only file system."},
        {"decrypt site.qn -o ro/old.zip --force",
         "文件打开失败 (1): Couldn't open output file: ro/old.zip is on a read-only file system."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run =
            Cli(c.arguments + " --password-stdin", "< password", "unshare -rm bash ro.sh");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.line + "\n");
    }
    Outcome run =
        Cli("extract site.qn -C ro --password-stdin", "< password", "unshare -rm bash ro.sh");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with(" is on a read-only file system.\n")) << run.err;
    EXPECT_EQ(ReadFile(dir_ / "ro/old.zip"), "an earlier archive");
    ExpectEntries({"ro", "ro.sh", "site.qn"});
}

// A package of its header alone carries no archive, so no password opens it or fails to: every
// command calls it an invalid package, writes nothing and, with --force, replaces nothing.
TEST_F(CliTest, PackageOfItsHeaderAloneIsInvalidForEveryCommand) {
    WriteFile(dir_ / "empty.qn", Header());
    WriteFile(dir_ / "empty.zip", "yesterday's archive");
    ASSERT_EQ(::mkdir((dir_ / "keys").c_str(), 0700), 0);
    WriteFile(dir_ / "keys/key.pem", "yesterday's key");
    struct stat before {
    }, keyBefore{};
    ASSERT_EQ(::stat((dir_ / "empty.zip").c_str(), &before), 0);
    ASSERT_EQ(::stat((dir_ / "keys/key.pem").c_str(), &keyBefore), 0);
    const char* commands[] = {
        "decrypt empty.qn -o new.zip",
        "decrypt empty.qn --force",
        "check empty.qn",
        "check empty.qn --quick",
        "list empty.qn",
        "list empty.qn --json",
        "extract empty.qn -C new",
        "extract empty.qn -C keys --force",
    };
    for (const char* input : {"< password", "<<< wrong"}) {
        for (const char* command : commands) {
            SCOPED_TRACE(std::string(command) + " " + input);
            Outcome run = Cli(std::string(command) + " --password-stdin", input);
            EXPECT_EQ(run.status, 161);
            EXPECT_EQ(run.err,
                      "无效的数据包文件 (161): empty.qn: Invalid package: it holds no payload "
                      "after its 16-byte header, so no archive.\n");
            EXPECT_EQ(run.out, "");
        }
    }
    struct stat after {
    }, keyAfter{};
    ASSERT_EQ(::stat((dir_ / "empty.zip").c_str(), &after), 0);
    ASSERT_EQ(::stat((dir_ / "keys/key.pem").c_str(), &keyAfter), 0);
    EXPECT_EQ(ReadFile(dir_ / "empty.zip"), "yesterday's archive");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(dir_ / "keys/key.pem"), "yesterday's key");
    EXPECT_EQ(keyAfter.st_ino, keyBefore.st_ino);
    ExpectEntries({"empty.qn", "empty.zip", "keys", "site.qn"});
}

// A tool that reads the central directory and one that reads local headers would see two
// different archives: every command calls it damaged, and extract writes nothing.
TEST_F(ArchiveCliTest, TwoNamesForOneEntryIsADamagedArchiveForEveryCommand) {
    UseArchive("add('benign.txt', b'x')\nrename_in_central_directory('benign.txt', '../evil.tx')");
    for (const char* command : {"list", "check", "extract"}) {
        Outcome run = Cli(std::string(command) + " site.qn --password-stdin");
        EXPECT_EQ(run.status, 164) << command;
        EXPECT_EQ(run.err.rfind("归档已损坏 (164): site.qn: ../evil.tx: the central directory and "
                                "the local header name the entry differently",
                                0),
                  0u)
            << run.err;
    }
    ExpectEntries({"site.qn"});
}

// "...qn" proposes the folder "..", and "..qn" the folder "."; neither is a folder of its own.
TEST_F(ArchiveCliTest, PackageNameWithoutAStemNeedsAFolderGiven) {
    for (const char* name : {"...qn", "..qn"}) {
        WriteFile(dir_ / name, ReadFile(package_));
        Outcome run = Cli(std::string("extract ") + name + " --password-stdin");
        EXPECT_EQ(run.status, 3) << name;
        EXPECT_NE(run.err.find("give -C DIR"), std::string::npos) << run.err;
        run = Cli(std::string("extract ") + name + " -C out --password-stdin");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(dir_ / "out/key.pem"), std::string(40000, 'k'));
        std::string clean = "rm -r '" + (dir_ / "out") + "' '" + (dir_ / name) + "'";
        ASSERT_EQ(std::system(clean.c_str()), 0);
    }
    ExpectEntries({"site.qn"});
}

// `quarn-cli list | head` is not an error: the reader wanted no more.
TEST_F(ArchiveCliTest, ListIntoAReaderThatStopsEarlyEndsQuietly) {
    UseArchive("for i in range(4000): add('keys/key-%05d.pem' % i, b'k')");
    WriteFile(dir_ / "run.sh", "'" QUARN_CLI
                               "' list site.qn --password-file password 2> .err | "
                               "head -c 10 > /dev/null\necho ${PIPESTATUS[0]} > .status\n");
    std::string command = "cd '" + dir_.path() + "' && bash run.sh";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(dir_ / ".status"), "0\n");
    EXPECT_EQ(ReadFile(dir_ / ".err"), "");
}

TEST_F(ArchiveCliTest, OptionsOfOneCommandAreUsageErrorsForAnother) {
    for (const char* arguments :
         {"list site.qn --force", "list site.qn -o x", "decrypt site.qn --json",
          "check site.qn -C d", "extract site.qn --quick", "extract site.qn -o x",
          "decrypt site.qn --quick", "check site.qn --force", "extract .qn",
          "check site.qn --keep-damaged", "list site.qn --keep-damaged",
          "extract site.qn --keep-damaged", "list site.qn --threads 2",
          "decrypt site.qn --threads 2"}) {
        Outcome run = Cli(std::string(arguments) + " --password-stdin");
        EXPECT_EQ(run.status, 3) << arguments;
        EXPECT_NE(run.err.find("Try 'quarn-cli --help'."), std::string::npos) << arguments;
    }
    ExpectEntries({"site.qn"});
}

}  // namespace
