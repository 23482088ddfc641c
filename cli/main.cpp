// quarn-cli: the scripting companion of the dialog. Runs the same job, and reads the archive
// inside a package, from the command line.

#include <stdlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/archivecommands.h"
#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/outcomeline.h"
#include "cli/signalwatch.h"
#include "platform/fileerror.h"
#include "platform/process.h"

namespace {

using quarn::cli::Arguments;
using quarn::cli::SignalWatch;
using quarn::cli::UsageError;

// One table serves every command: the long name, the short letter or 0 where there is none, and
// whether a value follows, so -o needs an OUTPUT while --force stands alone. An entry here makes
// an option known to the parser; whether the chosen command accepts it is asked later, through
// MisplacedOption. The help text is written out by hand, so an option added here must be added
// there too.
constexpr quarn::cli::OptionSpec kOptions[] = {
    {"output", 'o', true},   {"password-stdin", 0, false}, {"password-file", 0, true},
    {"force", 0, false},     {"verbose", 0, false},        {"help", 'h', false},
    {"version", 'v', false}, {"json", 0, false},           {"directory", 'C', true},
    {"quick", 0, false},     {"keep-damaged", 0, false},   {"threads", 0, true},
};

// Every line fits an 80-column terminal, which would otherwise wrap it mid-word; help2man
// makes the manual page from it (man/help2man-input).
constexpr char kHelp[] =
    "Usage:\n"
    "  quarn-cli decrypt PACKAGE [-o OUTPUT]\n"
    "                            [--password-stdin | --password-file FILE]\n"
    "                            [--force] [--keep-damaged] [--verbose]\n"
    "  quarn-cli check   PACKAGE [--quick] [--threads N]\n"
    "                            [--password-stdin | --password-file FILE]\n"
    "                            [--verbose]\n"
    "  quarn-cli list    PACKAGE [--json] [--password-stdin | --password-file FILE]\n"
    "                            [--verbose]\n"
    "  quarn-cli extract PACKAGE [-C DIR] [--threads N]\n"
    "                            [--password-stdin | --password-file FILE]\n"
    "                            [--force] [--verbose] [--] [PATTERN...]\n"
    "  quarn-cli cat     PACKAGE NAME [--password-stdin | --password-file FILE]\n"
    "                            [--verbose]\n"
    "  quarn-cli --help | --version\n"
    "\n"
    "Turns a password-protected key package (.qn) back into the ZIP archive it\n"
    "carries.\n"
    "\n"
    "Commands:\n"
    "  decrypt   write the archive once its structure and every entry's CRC-32\n"
    "            and size are verified (default OUTPUT: the package's name with\n"
    "            .zip, in the folder that really holds the package, symbolic\n"
    "            links followed)\n"
    "  check     verify the password, the package and every entry's CRC-32 and\n"
    "            size; write nothing (--quick: the password and the padding only)\n"
    "  list      print the archive's entries: size, modification time, name;\n"
    "            write nothing\n"
    "  extract   write the archive's files into DIR (default: the package's name\n"
    "            without its extension, beside it); the archive itself is never\n"
    "            written. With PATTERNs, only the entries they match: a name as\n"
    "            list shows it, a folder (it takes what is below it), or a shell\n"
    "            glob whose *, ? and [...] never match a \"/\"\n"
    "  cat       print the entry listed as NAME to standard output once its\n"
    "            CRC-32 and size are verified; write nothing to disk. It is held\n"
    "            in locked memory meanwhile, so at most 64 MiB (larger: extract);\n"
    "            to a terminal, controls are shown escaped as list shows them\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT     where to write the archive: a file, or a folder to\n"
    "                          write the default name into; devices, pipes and\n"
    "                          the like are refused\n"
    "  -C, --directory DIR     where to extract the files (made 0700 if missing)\n"
    "  --password-stdin        read the password from the first line of standard\n"
    "                          input\n"
    "  --password-file FILE    read the password from the first line of FILE\n"
    "  --force                 replace an existing OUTPUT, or existing files in DIR\n"
    "  --keep-damaged          write a damaged archive all the same, to salvage\n"
    "                          what is left (the exit status is still 164)\n"
    "  --json                  list as a JSON array, one object per entry\n"
    "  --quick                 check only the password and the padding\n"
    "  --threads N             check and extract: read on N workers, 1 to 64\n"
    "                          (default: QUARN_THREADS if set, else the cores\n"
    "                          this process may use, at most 8); 1 reads on one\n"
    "                          thread; the verdict is the same for every N\n"
    "  --verbose               also print the diagnostic log\n"
    "  -h, --help              show this help\n"
    "  -v, --version           show the version\n"
    "\n"
    "Without a password option, or with --password-stdin from a terminal, the\n"
    "password is asked for on the terminal without echo.\n"
    "The password is never taken from the command line. A password is at most\n"
    "65536 bytes; a UTF-8 byte-order mark before it in a file or on standard input\n"
    "is not part of it.\n"
    "A new archive is readable by its owner only (mode 0600); a replaced file keeps\n"
    "its mode.\n"
    "Without --force, a file that appears at OUTPUT during the run is kept and the\n"
    "run fails.\n"
    "Entries decrypt cannot read (encrypted inside the ZIP, a compression method it\n"
    "lacks) go unverified, not refused: the archive is written and the last line\n"
    "names them.\n"
    "Verified means: the end record ends the archive, the central directory is\n"
    "where it says, each entry's two headers agree, and every entry has its\n"
    "declared size and CRC-32. The package has no checksum: damage that leaves a\n"
    "whole archive (a time, the comment's text, a change CRC-32 misses) cannot be\n"
    "told from a good package.\n"
    "Entry names are UTF-8, or CP936 (Chinese Windows) when they are not UTF-8;\n"
    "other names are kept as their bytes and listed with \\xHH escapes; controls are\n"
    "shown escaped.\n"
    "extract writes only files and folders below DIR: files at most 0600, each\n"
    "complete or not at all; folders it creates 0700, folders already there keep\n"
    "their modes. Links, devices, sockets, absolute names, \"..\", a name twice or as\n"
    "both a file and a folder, and names too long for the file system are refused\n"
    "before anything is written.\n"
    "An entry stored with a FIFO's mode (zip reading from a pipe) is written as a\n"
    "file.\n"
    "With PATTERNs, all of this holds for the entries chosen, and only they are\n"
    "refused; a pattern that matches nothing writes nothing. The archive's\n"
    "structure is checked whole (end record, central directory, every local\n"
    "header), the data only of the entries chosen: damage in another entry does\n"
    "not stop them.\n"
    "cat to a reader that stops early (cat ... | head) is not an error.\n"
    "\n"
    "Exit status:\n"
    "  0        done\n"
    "  1        a file could not be opened, read or written (the package, OUTPUT\n"
    "           or the password file; also OUTPUT exists without --force, or the\n"
    "           package changed while it was read); the last line names the file\n"
    "           and the reason\n"
    "  2        out of memory\n"
    "  3        usage error: unknown option, missing argument, no password or one\n"
    "           longer than 65536 bytes\n"
    "  64       MD5 unavailable in the crypto library\n"
    "  65       the crypto library failed while computing an MD5 digest\n"
    "  66       the crypto library failed at AES (the key set-up or a decryption)\n"
    "  160-161  invalid package\n"
    "  163      wrong password\n"
    "  164      damaged archive: an entry's CRC-32 or size, or the structure;\n"
    "           decrypt wrote nothing unless --keep-damaged, cat printed nothing\n"
    "  165      an entry is encrypted inside the ZIP archive\n"
    "  166      an entry's compression method is not supported\n"
    "  167      extract: an unsafe entry (absolute, \"..\", link, device, a name twice\n"
    "           or too long); nothing extracted\n"
    "  168      extract: a file to extract exists; use --force\n"
    "  169      extract: a PATTERN matches no entry; cat: no entry is NAME;\n"
    "           nothing written\n"
    "  170      cat: NAME is a folder, a link or a device, more than 64 MiB, or\n"
    "           a name the archive holds twice; nothing printed\n"
    "  128+N    stopped by signal N (129 SIGHUP, 130 SIGINT, 143 SIGTERM; 131\n"
    "           SIGQUIT at the prompt): nothing was written (extract: files already\n"
    "           complete stay)\n";

// Ties the word typed on the command line to the function that carries it out. The shared
// signature lets main call each of them the same way, and the int returned becomes the exit
// status.
struct Command {
    const char* name;
    int (*run)(const Arguments&, SignalWatch&);
};

// Searched from the top for an exact match. RunQuickCheck has no row because --quick is an option
// of check and not a word of its own. The names also stand in the help text and in the message for
// a missing command, so a new row means changing those as well.
constexpr Command kCommands[] = {
    {"decrypt", quarn::cli::RunDecrypt}, {"check", quarn::cli::RunCheck},
    {"list", quarn::cli::RunList},       {"extract", quarn::cli::RunExtract},
    {"cat", quarn::cli::RunCat},
};

}  // namespace

// Prepares the process, parses the command line and hands over to one command, whose return value
// is the exit status. The set-up comes first because it acts on the process as a whole:
// descriptors, signals and the time zone have to be settled before a command opens files or starts
// the thread its work runs on. The command line is then judged in steps, each returning at once on
// failure, so a mistake found here ends the run before a password is asked for.
int main(int argc, char* argv[]) {
    // Before any password is read: no core file or same-user debugger gets it.
    quarn::platform::MakeNonDumpable();
    // Before anything is opened, or the signal descriptor could be taken for standard input.
    if (!quarn::platform::HoldClosedStandardDescriptors()) {
        quarn::platform::FileError error;
        // errno holds the reason only until another library call changes it, so it is copied
        // before the message is built.
        error.code = errno;
        error.path = "/dev/null";
        return quarn::cli::FileProblem(
            "Standard input, output or error is closed, and could not be held open: " +
            error.Describe());
    }
    // Blocked here, before any thread exists, and read where a job can be ended cleanly.
    SignalWatch stopSignals({SIGINT, SIGTERM, SIGHUP});
    // A file size limit or a closed reader of standard error must end in a result, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write to a closed pipe fails with EPIPE instead of ending the
    // process. WriteStandardOutput depends on this too: it turns that error into kReaderGone,
    // which RunList does not count as a failure, so list piped into head ends normally.
    std::signal(SIGPIPE, SIG_IGN);
    // Without TZ, the C library looks at /etc/localtime again for every time it converts (one
    // per archive entry); named once, the zone is read once. Before any thread exists.
    ::setenv("TZ", ":/etc/localtime", 0);

    Arguments arguments;
    std::string error;
    // The line is parsed before any option is acted on, so a parse error wins over --help and
    // --version. On failure only the text in error is used, not arguments.
    if (!quarn::cli::ParseArguments(argc, argv, kOptions, arguments, error)) {
        return UsageError(error);
    }
    // Comes before the command checks, so help needs no command and is given even when the command
    // word is unknown. With --version on the same line, help wins.
    if (arguments.Has("help")) {
        // fputs adds no newline, unlike the puts used for the version; the text ends with its own.
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (arguments.Has("version")) {
        // QUARN_VERSION is joined to the text at compile time, so the build has to define it as a
        // string literal.
        std::puts("quarn-cli " QUARN_VERSION);
        return 0;
    }
    // Everything below reads positional[0], which does not exist when the list is empty. A line
    // with options only, such as --force alone, ends here.
    if (arguments.positional.empty()) {
        return UsageError("missing command: decrypt, check, list, extract or cat");
    }
    // Needs the command word, hence its place after the check above. An empty string means no
    // complaint; otherwise the run ends before the command can touch a file.
    if (std::string problem = quarn::cli::MisplacedOption(arguments.positional[0], arguments);
        !problem.empty()) {
        return UsageError(problem);
    }
    // The command gets the arguments whole, its own word still at index 0: for "decrypt a.qn" the
    // list has two elements, and RunPackageJob takes the package from index 1. Removing the word
    // here would upset that count and index. stopSignals lives in main's frame and so outlasts the
    // call that borrows it.
    for (const Command& command : kCommands) {
        if (arguments.positional[0] == command.name) return command.run(arguments, stopSignals);
    }
    // Reached when no row matched. Names are compared by their exact characters, so "Decrypt" and
    // "dec" are unknown too.
    return UsageError("unknown command '" + arguments.positional[0] + "'");
}
