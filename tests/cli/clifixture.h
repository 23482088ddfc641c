#pragma once

// Runs the real quarn-cli binary as a script would, in a temporary folder that holds a package.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipmaker.h"

namespace quarn::testsupport {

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
    std::string archive_ = MakeZip("add('key.pem', b'k' * 40000)");

    void SetUp() override {
        WriteFile(package_, MakePackage(kPassword, archive_));
        WriteFile(dir_ / "password", std::string(kPassword) + "\n");
    }

    // Runs quarn-cli in the temporary directory; `shell` goes before the command (redirections,
    // ulimit), `arguments` after it.
    Outcome Cli(const std::string& arguments, const std::string& input = "< password",
                const std::string& shell = "") {
        return Run(QUARN_CLI, arguments, input, shell);
    }

    // The same for another build of it, such as the one with the fault seams.
    Outcome Run(const std::string& program, const std::string& arguments, const std::string& input,
                const std::string& shell) {
        std::string command = "cd '" + dir_.path() + "' && " + shell + " '" + program + "' " +
                              arguments + " " + input + " > .out 2> .err";
        int raw = std::system(("exec bash -c \"" + command + "\"").c_str());
        Outcome outcome;
        // A signal's end as a shell tells it, for a program the shell ran with exec.
        outcome.status = WIFEXITED(raw)     ? WEXITSTATUS(raw)
                         : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw)
                                            : -1;
        outcome.out = ReadFile(dir_ / ".out");
        outcome.err = ReadFile(dir_ / ".err");
        std::remove((dir_ / ".out").c_str());
        std::remove((dir_ / ".err").c_str());
        return outcome;
    }

    // Runs quarn-cli on a terminal of its own (script(1) gives it one); `err` is all it showed
    // there, byte for byte. `shell` goes before the command, as for Cli.
    Outcome OnATerminal(const std::string& arguments, const std::string& shell = "") {
        std::string command = "cd '" + dir_.path() + "' && script -qec \"" + shell +
                              "'" QUARN_CLI "' " + arguments + "\" /dev/null > .tty";
        int raw = std::system(command.c_str());
        Outcome outcome;
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome.err = ReadFile(dir_ / ".tty");
        std::remove((dir_ / ".tty").c_str());
        return outcome;
    }

    void ExpectEntries(std::vector<std::string> names) {
        names.push_back("password");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir_.Entries(), names);
    }
};

// The commands that read the archive inside the package.
class ArchiveCliTest : public CliTest {
protected:
    void UseArchive(const std::string& lines) { UseArchiveBytes(MakeZip(lines)); }
    void UseArchiveBytes(const std::string& archive) {
        ASSERT_FALSE(archive.empty());
        WriteFile(package_, MakePackage(kPassword, archive));
    }
};

}  // namespace quarn::testsupport
