/*
 * Reads the arguments once, left to right, into a CommandLine value. Help, version and errors
 * return at once with a fresh value, so a package gathered earlier is dropped; otherwise the
 * default action, opening the dialog, stands. Nothing is printed here: the caller acts on the
 * result.
 */
#include "app/commandline.h"

#include <cstring>

namespace {

CommandLine UsageError(std::string error) {
    CommandLine line;
    line.action = CommandLine::Action::kUsageError;
    line.error = std::move(error);
    return line;
}

// Joins text only: "a.qn" in "/tmp" gives "/tmp/a.qn", and "../a.qn" keeps its dots. With an empty
// folder the path stays relative.
QByteArray Absolute(const QByteArray& path, const QByteArray& workingFolder) {
    if (path.startsWith('/') || workingFolder.isEmpty()) return path;
    return workingFolder.endsWith('/') ? workingFolder + path : workingFolder + '/' + path;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, const QByteArray& workingFolder) {
    CommandLine line;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone "-" is taken as a package name, not an option. An empty argument fails the first
        // character test, so its second is never read.
        if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
            if (std::strcmp(argument, "--") == 0) {
                optionsEnded = true;
            } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
                return CommandLine{CommandLine::Action::kHelp, {}, {}};
            } else if (std::strcmp(argument, "--version") == 0) {
                return CommandLine{CommandLine::Action::kVersion, {}, {}};
            } else {
                return UsageError(std::string("unknown option '") + argument + "'");
            }
            continue;
        }
        // A non-empty package doubles as the mark that one was given, which holds because an empty
        // argument is refused just below.
        if (!line.package.isEmpty()) return UsageError("only one PACKAGE can be opened");
        if (argument[0] == '\0') return UsageError("PACKAGE is empty");
        line.package = Absolute(QByteArray(argument), workingFolder);
    }
    return line;
}

const char* UsageText() {
    return "Usage: quarn [PACKAGE]\n"
           "       quarn --help | --version\n"
           "\n"
           "Opens the dialog that turns a password-protected key package (.qn) back into the ZIP\n"
           "archive it carries. With PACKAGE, the dialog starts with that package chosen: type "
           "its\n"
           "password and press Enter, and the Save dialog proposes the archive beside the "
           "package.\n"
           "\n"
           "  --help      print this help and exit\n"
           "  --version   print the version and exit\n"
           "\n"
           "To decrypt from a script or a terminal, use quarn-cli (quarn-cli --help).\n";
}
