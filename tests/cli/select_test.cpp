// extract with PATTERNs and cat, through quarn-cli as a script runs them: what is chosen is
// written with every promise of the whole extraction, what is not is neither written nor judged,
// and cat lets no byte out before it is verified.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/clifixture.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipmaker.h"

using namespace quarn::testsupport;

namespace {

// Every step of the file layer and each write to standard output, as the seamed build names
// them.
const char* const kSteps[] = {"open-input",     "lock",        "read",     "length", "open-output",
                              "write",          "flush",       "link",     "close",  "rename",
                              "directory-sync", "name-target", "set-time", "stdout"};
constexpr int kMostOccurrences = 64;
constexpr int kKilled = 128 + 9;

// An archive with files at the top, in a folder (with its own entry) and below it.
constexpr char kKeys[] =
    "add('server.key', b'server key\\n')\n"
    "add('notes.txt', b'notes\\n')\n"
    "add('certs/', kind='dir', mode=0o755)\n"
    "add('certs/a.pem', b'a cert\\n', mode=0o644)\n"
    "add('certs/b.pem', b'b cert\\n')\n"
    "add('certs/sub/c.pem', b'c cert\\n', deflate=True)\n"
    "add('old/server.key', b'old key\\n')\n";

class SelectTest : public ArchiveCliTest {
protected:
    const std::string out_ = dir_ / "out";

    // The files and folders below `folder`, relative to it, "/" after a folder.
    std::set<std::string> Below(const std::string& folder) {
        std::set<std::string> found;
        if (!std::filesystem::exists(folder)) return found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            std::string name = std::filesystem::relative(entry.path(), folder).string();
            found.insert(entry.is_directory() ? name + "/" : name);
        }
        return found;
    }

    static unsigned ModeOf(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    // A package of `archive` with one byte of the payload changed `at` bytes into the archive:
    // the entry whose data is there fails its CRC-32, and nothing else changes.
    void UseDamaged(const std::string& archive, std::size_t at) {
        std::string package = MakePackage(kPassword, archive);
        package[16 + at] ^= 0x01;
        WriteFile(package_, package);
    }

    Outcome Seamed(const std::string& environment, const std::string& arguments) {
        return Run(QUARN_CLI_SEAMS, arguments, "", "exec env " + environment);
    }
};

TEST_F(SelectTest, PatternsChooseNamesFoldersAndGlobsAsTheListingShowsThem) {
    UseArchive(kKeys);
    struct Case {
        const char* patterns;
        std::set<std::string> written;
    };
    const Case cases[] = {
        {"server.key", {"server.key"}},
        {"certs", {"certs/", "certs/a.pem", "certs/b.pem", "certs/sub/", "certs/sub/c.pem"}},
        {"certs/sub/", {"certs/", "certs/sub/", "certs/sub/c.pem"}},
        {"'certs/*.pem'", {"certs/", "certs/a.pem", "certs/b.pem"}},
        {"'*.key'", {"server.key"}},
        {"'*/server.key' notes.txt", {"notes.txt", "old/", "old/server.key"}},
        {"'certs/[a].pem' server.key", {"certs/", "certs/a.pem", "server.key"}},
        {"-- 'c?rts/b.*'", {"certs/", "certs/b.pem"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patterns);
        std::filesystem::remove_all(out_);
        Outcome run = Cli(std::string("extract site.qn -C out --password-stdin ") + c.patterns);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Below(out_), c.written);
        const std::size_t files = static_cast<std::size_t>(
            std::count_if(c.written.begin(), c.written.end(),
                          [](const std::string& name) { return name.back() != '/'; }));
        EXPECT_NE(run.err.find("(" + std::to_string(files) + (files == 1 ? " file)" : " files)")),
                  std::string::npos)
            << run.err;
    }
    // What is chosen is written as the whole extraction writes it: owner-only files, folders
    // made 0700, the archive's own folder too.
    EXPECT_EQ(ReadFile(out_ + "/certs/b.pem"), "b cert\n");
    EXPECT_EQ(ModeOf(out_ + "/certs/b.pem"), 0600u);
    EXPECT_EQ(ModeOf(out_ + "/certs"), 0700u);
    EXPECT_EQ(ModeOf(out_), 0700u);
}

// bsdtar and unzip refuse a pattern that matches nothing too: a mistyped name in a script is
// not a success that wrote nothing, nor is it one that wrote the others.
TEST_F(SelectTest, APatternThatMatchesNothingIsNamedAndNothingIsWritten) {
    UseArchive(kKeys);
    for (const char* patterns : {"nothing.key", "server.key nothing.key", "'*.crt'", "cert"}) {
        SCOPED_TRACE(patterns);
        Outcome run = Cli(std::string("extract site.qn -C out --password-stdin ") + patterns);
        EXPECT_EQ(run.status, 169) << run.err;
        EXPECT_NE(run.err.find("归档中没有此条目 (169): site.qn: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("no entry of the archive matches it"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(out_));
    }
    Outcome run = Cli("extract site.qn -C out --password-stdin server.key nothing.key");
    EXPECT_NE(run.err.find(": nothing.key: "), std::string::npos) << run.err;
}

// Only the entries chosen are judged: what is not written cannot leave DIR, nor be damage that
// extract meets. The structure is still checked whole, as for the whole extraction.
TEST_F(SelectTest, OnlyTheChosenEntriesAreJudgedButTheStructureIsCheckedWhole) {
    UseArchive(
        "add('ok.key', b'fine\\n')\nadd('../evil', b'x')\nadd('link', 'ok.key', kind='symlink')\n"
        "add('dev', kind='chardev')");
    Outcome run = Cli("extract site.qn -C out --password-stdin ok.key");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Below(out_), (std::set<std::string>{"ok.key"}));
    for (const char* unsafe : {"../evil", "link", "dev"}) {
        SCOPED_TRACE(unsafe);
        std::filesystem::remove_all(out_);
        run = Cli(std::string("extract site.qn -C out --password-stdin ok.key ") + unsafe);
        EXPECT_EQ(run.status, 167) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out_));
    }

    // A damaged entry that is not chosen stops nothing; the one that is chosen is 164, and
    // nothing of it, nor the folders made for it, is left.
    const std::string damagedData(3000, 'd');
    const std::string archive = MakeZip("add('good.key', b'good\\n')\nadd('deep/er/bad.key', b'" +
                                        damagedData + "')\nadd('after.key', b'after\\n')");
    UseDamaged(archive, archive.find(damagedData) + 1500);
    std::filesystem::remove_all(out_);
    run = Cli("extract site.qn -C out --password-stdin good.key after.key");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Below(out_), (std::set<std::string>{"after.key", "good.key"}));
    std::filesystem::remove_all(out_);
    run = Cli("extract site.qn -C out --password-stdin deep");
    EXPECT_EQ(run.status, 164) << run.err;
    EXPECT_NE(run.err.find("deep/er/bad.key"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out_));
    EXPECT_EQ(Cli("check site.qn --password-stdin").status, 164);

    // Damage to the structure (here: the central directory's record of an entry that is not
    // chosen) refuses the archive whatever is chosen.
    std::string broken = archive;
    const std::size_t central = broken.rfind("after.key");
    ASSERT_NE(central, std::string::npos);
    broken[central] = 'A';  // the central directory's name no longer agrees with the local one
    UseArchiveBytes(broken);
    run = Cli("extract site.qn -C out --password-stdin good.key");
    EXPECT_EQ(run.status, 164) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(SelectTest, CatPrintsTheEntryExactlyToAPipe) {
    std::string everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += static_cast<char>(i);
    std::string python =
        "add('bin/all', bytes(range(256)) * 1000, deflate=True)\n"
        "add('small.pem', b'-----BEGIN-----\\n')\nadd('empty', b'')";
    UseArchive(python);
    std::string expected;
    for (int i = 0; i < 1000; ++i)
        expected += everyByte;
    Outcome run = Cli("cat site.qn bin/all --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");  // standard error stays quiet on success
    run = Cli("cat site.qn empty --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    ExpectEntries({"site.qn"});  // and nothing was written beside the package
}

// Each refusal says which it is, under a status of its own, and prints nothing.
TEST_F(SelectTest, CatRefusesWhatIsNoFileItCanHoldAndSaysWhich) {
    UseArchive(
        "add('certs/', kind='dir')\nadd('certs/a.pem', b'a')\nadd('keys/b.key', b'b')\n"
        "add('link', 'certs/a.pem', kind='symlink')\nadd('dev', kind='chardev')\n"
        "add('big', b'\\0' * (64 * 1024 * 1024 + 1), deflate=True)\n"
        "add('limit', b'\\0' * (64 * 1024 * 1024), deflate=True)\n"
        "add('twice', b'1')\nadd('twice', b'2')");
    struct Case {
        const char* name;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"certs/", 170, "it is a folder"},
        {"certs", 170, "it is a folder"},
        {"keys", 170, "it is a folder"},  // a folder with no entry of its own
        {"link", 170, "it is a link"},
        {"dev", 170, "it is a device or a socket"},
        {"big", 170,
         "it is 67108865 bytes, more than the 64 MiB cat holds in memory to verify an entry "
         "before printing it; use extract"},
        {"twice", 170, "the archive holds this name 2 times"},
        {"nothing", 169, "no entry of the archive is named so"},
        {"certs/a", 169, "no entry of the archive is named so"},  // exactly as listed
        {"./certs/a.pem", 169, "no entry of the archive is named so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run = Cli(std::string("cat site.qn '") + c.name + "' --password-stdin");
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(std::string("site.qn: ") + c.name + ": " + c.reason),
                  std::string::npos)
            << run.err;
    }
    Outcome run = Cli("cat site.qn limit --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), 64u * 1024 * 1024);
}

TEST_F(SelectTest, CatOfADamagedEntryPrintsNothingAndTheOthersStillPrint) {
    const std::string damagedData(5000, 'd');
    const std::string archive =
        MakeZip("add('bad.key', b'" + damagedData + "')\nadd('good.key', b'good\\n')");
    UseDamaged(archive, archive.find(damagedData) + 4000);
    Outcome run = Cli("cat site.qn bad.key --password-stdin");
    EXPECT_EQ(run.status, 164) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("归档已损坏 (164): site.qn: bad.key"), std::string::npos) << run.err;
    run = Cli("cat site.qn good.key --password-stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "good\n");
}

// To a terminal, an entry's escape sequences would drive it: retitle the window, move the
// cursor, rewrite what was shown. They come out escaped as list escapes names; text stays text.
TEST_F(SelectTest, CatToATerminalEscapesControlsAndKeepsText) {
    UseArchive(
        "add('hostile.txt', b'line one\\n\\x1b]0;pwned\\x07\\x1b[2J\\x9b31m\\xe2\\x80\\xae"
        "end\\\\\\n')");
    Outcome run = OnATerminal("cat site.qn hostile.txt --password-file password");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x07'), std::string::npos);
    EXPECT_EQ(run.err.find("\xe2\x80\xae"), std::string::npos);
    // script(1) turns each "\n" into "\r\n", as the terminal shows it.
    EXPECT_NE(run.err.find("line one\r\n\\x1B]0;pwned\\x07\\x1B[2J\\x9B31m\\u202Eend\\\\\r\n"),
              std::string::npos)
        << run.err;
    // To a pipe the same entry is its bytes.
    run = Cli("cat site.qn hostile.txt --password-stdin");
    EXPECT_EQ(run.out,
              "line one\n\x1b]0;pwned\x07\x1b[2J\x9b"
              "31m\xe2\x80\xae"
              "end\\\n");
}

// A reader that stopped early (cat … | head) wanted no more: no error, no line.
TEST_F(SelectTest, CatToAReaderThatStopsEarlyIsNoError) {
    UseArchive("add('big.pem', b'0123456789' * 400000, deflate=True)");
    // quarn-cli's own status, not head's, and its own standard error.
    Outcome run =
        Cli("cat site.qn big.pem --password-file password 2> .cat-err | head -c 10 > .head; "
            "exit \\${PIPESTATUS[0]}",
            "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(dir_ / ".head"), "0123456789");
    EXPECT_EQ(ReadFile(dir_ / ".cat-err"), "");
}

TEST_F(SelectTest, CatAndPatternsTakeTheirArgumentsStrictly) {
    UseArchive(kKeys);
    for (const char* arguments :
         {"cat site.qn", "cat site.qn server.key notes.txt", "cat site.qn ''",
          "cat site.qn server.key --force", "cat site.qn server.key -C out",
          "cat site.qn server.key -o x", "extract site.qn -C out server.key ''",
          "list site.qn server.key", "check site.qn server.key"}) {
        SCOPED_TRACE(arguments);
        Outcome run = Cli(std::string(arguments) + " --password-stdin");
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(out_));
    }
}

// A kill at any file step, or at any write to standard output, leaves no byte of a chosen entry
// anywhere before it is verified: extract's final names are whole or absent, and hold only what
// was chosen and verified; cat leaves nothing on disk, and a damaged entry never reaches standard
// output.
TEST_F(SelectTest, AKillAtAnyStepLeavesNoUnverifiedByte) {
    const std::string damagedData(4000, 'd');
    const std::string archive = MakeZip(
        "add('a.key', b'a' * 3000)\nadd('skip.key', b's' * 3000)\n"
        "add('d/b.key', b'" +
        damagedData + "')\nadd('d/c.key', b'c' * 3000)");
    std::string damaged = MakePackage(kPassword, archive);
    damaged[16 + archive.find(damagedData) + 3000] ^= 0x01;
    WriteFile(dir_ / "damaged.qn", damaged);
    WriteFile(package_, MakePackage(kPassword, archive));
    const std::map<std::string, std::string> whole = {
        {"a.key", std::string(3000, 'a')},
        {"d/b.key", damagedData},
        {"d/c.key", std::string(3000, 'c')},
    };
    struct Scenario {
        const char* arguments;
        int status;  // unkilled
        std::set<std::string> mayAppear;
    };
    const Scenario runs[] = {
        {"extract site.qn -C out --password-file password a.key d",
         0,
         {"a.key", "d/b.key", "d/c.key"}},
        // The damaged entry comes before d/c.key, which is never reached.
        {"extract damaged.qn -C out --password-file password a.key d", 164, {"a.key"}},
        {"cat site.qn d/c.key --password-file password", 0, {}},
        {"cat damaged.qn d/b.key --password-file password", 164, {}},
    };
    for (const Scenario& run : runs) {
        const bool cat = std::string(run.arguments).starts_with("cat");
        for (const char* step : kSteps) {
            bool reached = true;
            for (int nth = 1; reached && nth <= kMostOccurrences; ++nth) {
                SCOPED_TRACE(std::string(run.arguments) + ": killed at " + step + " " +
                             std::to_string(nth));
                std::filesystem::remove_all(out_);
                Outcome killed =
                    Seamed(std::string("QUARN_TEST_KILL_AT=") + step + ":" + std::to_string(nth),
                           run.arguments);
                if (killed.status != kKilled) {
                    EXPECT_EQ(killed.status, run.status) << killed.err;
                    reached = false;
                }
                if (cat) {
                    ExpectEntries({"damaged.qn", "site.qn"});
                    const bool printed = killed.status == 0;
                    EXPECT_TRUE(killed.out == (printed ? whole.at("d/c.key") : ""))
                        << killed.out.size() << " bytes printed";
                    continue;
                }
                for (const std::string& name : Below(out_)) {
                    if (name.back() == '/') continue;
                    const std::string path = out_ + "/" + name;
                    if (name.front() == '.' || name.find("/.") != std::string::npos) {
                        EXPECT_EQ(ModeOf(path), 0600u) << name;  // a temporary, owner-only
                        continue;
                    }
                    EXPECT_EQ(run.mayAppear.count(name), 1u) << name;
                    EXPECT_TRUE(whole.count(name) == 1 && ReadFile(path) == whole.at(name))
                        << name << " is not whole";
                    EXPECT_EQ(ModeOf(path), 0600u) << name;
                }
            }
            EXPECT_FALSE(reached) << step << " met more than " << kMostOccurrences << " times";
        }
    }
}

}  // namespace
