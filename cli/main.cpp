// quarn-cli: the scripting companion of the dialog. Runs the same job on the same worker.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "cli/archivecommands.h"
#include "cli/arguments.h"
#include "cli/erroroutput.h"
#include "cli/passwordinput.h"
#include "cli/signalwatch.h"
#include "log/writelog.h"
#include "package/archivename.h"
#include "package/statustext.h"
#include "platform/fileio.h"
#include "platform/process.h"
#include "worker/decryptthread.h"

namespace {

using quarn::cli::Arguments;
using quarn::cli::ErrorOutput;
using quarn::cli::PasswordResult;
using quarn::cli::PasswordStatus;
using quarn::cli::SignalWatch;

// Apart from every result code a job can give (2 among them: out of memory).
constexpr int kUsageError = 3;
constexpr int kFileError = DECRYPT_ERR_OPEN;
constexpr std::uint64_t kProgressThreshold = 64ull * 1024 * 1024;

constexpr quarn::cli::OptionSpec kOptions[] = {
    {"output", 'o', true},   {"password-stdin", 0, false}, {"password-file", 0, true},
    {"force", 0, false},     {"verbose", 0, false},        {"help", 'h', false},
    {"version", 'v', false}, {"json", 0, false},           {"directory", 'C', true},
    {"quick", 0, false},
};

constexpr char kHelp[] =
    "Usage:\n"
    "  quarn-cli decrypt PACKAGE [-o OUTPUT] [--password-stdin | --password-file FILE]\n"
    "                            [--force] [--verbose]\n"
    "  quarn-cli check   PACKAGE [--quick] [--password-stdin | --password-file FILE] [--verbose]\n"
    "  quarn-cli list    PACKAGE [--json] [--password-stdin | --password-file FILE] [--verbose]\n"
    "  quarn-cli extract PACKAGE [-C DIR] [--password-stdin | --password-file FILE]\n"
    "                            [--force] [--verbose]\n"
    "  quarn-cli --help | --version\n"
    "\n"
    "Turns a password-protected key package (.qn) back into the ZIP archive it carries.\n"
    "\n"
    "Commands:\n"
    "  decrypt   write the archive (default OUTPUT: the package's name with .zip, in the\n"
    "            folder that really holds the package, symbolic links followed)\n"
    "  check     verify the password, the package and every entry's CRC-32 and size; write\n"
    "            nothing (--quick: the password and the padding only)\n"
    "  list      print the archive's entries: size, modification time, name; write nothing\n"
    "  extract   write the archive's files into DIR (default: the package's name without its\n"
    "            extension, beside it); the archive itself is never written\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT     where to write the archive: a file, or a folder to write the\n"
    "                          default name into; devices, pipes and the like are refused\n"
    "  -C, --directory DIR     where to extract the files (made 0700 if missing)\n"
    "  --password-stdin        read the password from the first line of standard input\n"
    "  --password-file FILE    read the password from the first line of FILE\n"
    "  --force                 replace an existing OUTPUT, or existing files in DIR\n"
    "  --json                  list as a JSON array, one object per entry\n"
    "  --quick                 check only the password and the padding\n"
    "  --verbose               also print the diagnostic log\n"
    "  -h, --help              show this help\n"
    "  -v, --version           show the version\n"
    "\n"
    "Without a password option, on a terminal, the password is asked for without echo.\n"
    "The password is never taken from the command line. A password is at most 65536 bytes;\n"
    "a UTF-8 byte-order mark before it in a file or on standard input is not part of it.\n"
    "A new archive is readable by its owner only (mode 0600); a replaced file keeps its mode.\n"
    "Without --force, a file that appears at OUTPUT during the run is kept and the run fails.\n"
    "Entry names are UTF-8, or CP936 (Chinese Windows) when they are not UTF-8; other names\n"
    "are kept as their bytes and listed with \\xHH escapes.\n"
    "extract writes only files and folders below DIR: files at most 0600, folders 0700, each\n"
    "file complete or not at all. Links, devices, absolute names and \"..\" are refused\n"
    "before anything is written.\n"
    "\n"
    "Exit status:\n"
    "  0        done\n"
    "  1        a file could not be opened, read or written (the package, OUTPUT or the\n"
    "           password file; also OUTPUT exists without --force, or the package changed\n"
    "           while it was read); the last line names the file and the reason\n"
    "  2        out of memory\n"
    "  3        usage error: unknown option, missing argument, no password or one longer\n"
    "           than 65536 bytes\n"
    "  64       MD5 unavailable in the crypto library\n"
    "  160-162  invalid package\n"
    "  163      wrong password\n"
    "  164      damaged archive: an entry's CRC-32 or size, or the structure (check, list,\n"
    "           extract)\n"
    "  165      an entry is encrypted inside the ZIP archive\n"
    "  166      an entry's compression method is not supported\n"
    "  167      extract: an unsafe entry (absolute, \"..\", link, device); nothing extracted\n"
    "  168      extract: a file to extract exists; use --force\n"
    "  128+N    stopped by signal N (129 SIGHUP, 130 SIGINT, 143 SIGTERM; 131 SIGQUIT at\n"
    "           the prompt): nothing was written\n";

void PrintLine(const std::string& text) {
    std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

int UsageError(const std::string& text) {
    PrintLine("quarn-cli: " + text);
    PrintLine("Try 'quarn-cli --help'.");
    return kUsageError;
}

int FileProblem(const std::string& text) {
    PrintLine("quarn-cli: " + text);
    return kFileError;
}

int StoppedBy(int signal) {
    return 128 + signal;
}

struct Options {
    bool verifyOnly = false;
    std::string package;
    std::string output;
    bool force = false;
    bool verbose = false;
};

// Collects the one answer of the worker and ends the event loop.
class DoneReceiver : public QObject {
public:
    int result = DECRYPT_ERR_NOMEM;

    bool event(QEvent* event) override {
        MessageEvent* message = MessageEvent::Received(event);
        if (message == nullptr) return QObject::event(event);
        if (message->message() == WM_DECRYPT_DONE) {
            std::unique_ptr<DecryptRequest> request = message->TakeRequest();
            if (request) result = request->nResult;
            QCoreApplication::exit(0);
        }
        return true;
    }
};

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The folder that holds the package, as the kernel finds it: "lnk/../pk.qn" is in the parent
// of the link's target, not in ".".
std::string RealFolderOf(const std::string& package) {
    std::string folder = FolderOf(package);
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) != nullptr) return resolved;
    return folder;  // the job then reports why the package cannot be opened
}

// The default archive for the package, beside it; empty when its name gives none.
std::string DefaultArchive(const std::string& package, const std::string& folder) {
    std::string name =
        quarn::package::ProposeArchiveName(Join(RealFolderOf(package), FileNameOf(package)));
    return name.empty() ? std::string() : Join(folder, name);
}

PasswordResult ReadPasswordFile(const std::string& file, SignalWatch& watch,
                                quarn::SecretString& password) {
    quarn::platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return {PasswordStatus::kFailed, errno, 0};
    return quarn::cli::ReadPasswordLine(fd.get(), &watch, password);
}

std::optional<int> ReadPassword(const Arguments& arguments, SignalWatch& watch,
                                quarn::SecretString& password) {
    bool fromStdin = arguments.Has("password-stdin");
    bool fromFile = arguments.Has("password-file");
    if (fromStdin && fromFile) {
        return UsageError("--password-stdin and --password-file exclude each other");
    }
    std::string source = "standard input";
    PasswordResult read;
    if (fromStdin) {
        read = quarn::cli::ReadPasswordLine(STDIN_FILENO, &watch, password);
    } else if (fromFile) {
        source = arguments.values.at("password-file");
        read = ReadPasswordFile(source, watch, password);
    } else {
        source = "the terminal";
        read = quarn::cli::PromptPassword(STDIN_FILENO, "密码：", watch, password);
    }
    switch (read.status) {
        case PasswordStatus::kRead:
            break;
        case PasswordStatus::kNotATerminal:
            return UsageError("no password: use --password-stdin or --password-file");
        case PasswordStatus::kFailed: {
            quarn::platform::FileError error;
            error.code = read.errorCode;
            error.path = source;
            return FileProblem("could not read the password: " + error.Describe());
        }
        case PasswordStatus::kTooLong:
            return UsageError("the password from " + source + " is longer than " +
                              std::to_string(quarn::cli::kMaxPasswordBytes) + " bytes");
        case PasswordStatus::kInterrupted:
            return StoppedBy(read.signal);
    }
    if (password.empty()) return UsageError("请填写数据包的密码！");
    return std::nullopt;
}

std::optional<int> ResolveOutput(const Arguments& arguments, Options& options) {
    if (options.verifyOnly) {
        if (arguments.Has("output") || arguments.Has("force")) {
            return UsageError("check writes nothing: -o and --force do not apply");
        }
        return std::nullopt;
    }
    auto given = arguments.values.find("output");
    if (given != arguments.values.end() && given->second.empty()) {
        return UsageError("OUTPUT is empty");
    }
    struct stat info {};
    bool intoFolder = given == arguments.values.end() ||
                      (::stat(given->second.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    if (!intoFolder) {
        options.output = given->second;
    } else {
        std::string folder =
            given == arguments.values.end() ? RealFolderOf(options.package) : given->second;
        options.output = DefaultArchive(options.package, folder);
        if (options.output.empty()) {
            return UsageError("no archive name can be made from '" + options.package +
                              "': give -o OUTPUT");
        }
    }
    // The archive replaces a file; a device, pipe or socket would get a stream that a failure
    // half way could not take back.
    if (::stat(options.output.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return FileProblem(options.output + " is not a regular file: OUTPUT must be a file, " +
                           "or a folder to write the archive into");
    }
    if (!options.force && Exists(options.output)) {
        return FileProblem(options.output + " exists; use --force to replace it");
    }
    return std::nullopt;
}

// Shows progress for large packages on a terminal; called on the worker's thread.
std::function<void(std::uint64_t, std::uint64_t)> ProgressPrinter(const std::string& package,
                                                                  ErrorOutput& output) {
    struct stat info {};
    if (!output.terminal() || ::stat(package.c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) <= kProgressThreshold) {
        return {};
    }
    auto shown = std::make_shared<int>(-1);
    return [shown, &output](std::uint64_t done, std::uint64_t total) {
        int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == *shown) return;
        *shown = percent;
        char line[64];
        std::snprintf(line, sizeof line, "正在解密，请稍候... %3d%%", percent);
        output.ShowProgress(line);
    };
}

struct JobOutcome {
    int result = DECRYPT_ERR_NOMEM;
    int signal = 0;  // the signal that stopped the job, if one did
};

JobOutcome RunJob(const Options& options, quarn::SecretString password, SignalWatch& watch,
                  ErrorOutput& output) {
    int qtArgc = 1;
    char name[] = "quarn-cli";
    char* qtArgv[] = {name, nullptr};
    QCoreApplication application(qtArgc, qtArgv);

    DoneReceiver receiver;
    NotifyRegistration registration(&receiver);
    auto request = std::make_unique<DecryptRequest>();
    request->hWndNotify = registration.handle();
    request->strPackagePath = options.package;
    request->strOutputPath = options.output;
    request->strPassword = std::move(password);
    request->bVerifyOnly = options.verifyOnly;
    request->bAllowReplace = options.force;
    if (!options.verifyOnly) request->onProgress = ProgressPrinter(options.package, output);

    std::unique_ptr<CDecryptThread> worker;
    CreateDecryptThread(worker);

    // A stop signal cancels the job; its answer then ends the loop as usual, once the job has
    // left the output path as it was.
    JobOutcome outcome;
    QSocketNotifier stopSignals(watch.fd(), QSocketNotifier::Read);
    QObject::connect(&stopSignals, &QSocketNotifier::activated, [&] {
        int signal = watch.Take();
        if (signal == 0 || outcome.signal != 0) return;
        outcome.signal = signal;
        if (worker) worker->RequestCancel();
    });

    PostDecryptRequest(worker.get(), std::move(request));
    QCoreApplication::exec();
    StopDecryptThread(worker);
    outcome.result = receiver.result;
    return outcome;
}

// The last line: the outcome, and for a failure the file at fault and why.
std::string OutcomeLine(const Options& options, int result, const std::string& reason) {
    if (result == DECRYPT_OK) {
        return options.verifyOnly
                   ? "密码正确: " + options.package
                   : std::string(quarn::package::StatusTextFor(result)) + ": " + options.output;
    }
    std::string text = quarn::package::StatusTextFor(result);
    std::string line =
        (text.empty() ? std::string("解密未完成") : text) + " (" + std::to_string(result) + "): ";
    // A file failure's reason names the file; anything else is about the package.
    if (result == DECRYPT_ERR_OPEN && !reason.empty()) return line + reason;
    line += options.package;
    if (result != DECRYPT_ERR_PASSWORD && !reason.empty()) line += ": " + reason;
    return line;
}

int RunPackageCommand(const Arguments& arguments, SignalWatch& watch, bool verifyOnly) {
    if (arguments.positional.size() != 2) return UsageError("give exactly one PACKAGE");
    Options options;
    options.verifyOnly = verifyOnly;
    options.package = arguments.positional[1];
    options.force = arguments.Has("force");
    options.verbose = arguments.Has("verbose");
    if (options.package.empty()) return UsageError("PACKAGE is empty");

    if (std::optional<int> failed = ResolveOutput(arguments, options)) return *failed;
    quarn::SecretString password;
    if (std::optional<int> failed = ReadPassword(arguments, watch, password)) return *failed;

    ErrorOutput output(options.verbose);
    quarn::log::SetLogSink(&output);
    JobOutcome outcome = RunJob(options, std::move(password), watch, output);
    quarn::log::SetLogSink(nullptr);

    if (outcome.result == DECRYPT_CANCELLED && outcome.signal != 0) {
        output.WriteLine("quarn-cli: stopped by " + quarn::cli::SignalName(outcome.signal) +
                         (verifyOnly ? "" : "; nothing was written"));
        return StoppedBy(outcome.signal);
    }
    output.WriteLine(OutcomeLine(options, outcome.result, output.FirstError()));
    return outcome.result >= 0 && outcome.result <= 255 ? outcome.result : kFileError;
}

int RunDecrypt(const Arguments& arguments, SignalWatch& watch) {
    return RunPackageCommand(arguments, watch, false);
}

// list, extract and the full check read the archive through a decrypted view on this thread.
int RunArchive(const Arguments& arguments, SignalWatch& watch) {
    quarn::cli::ArchiveCommand command;
    std::string problem;
    if (!quarn::cli::ParseArchiveCommand(arguments, command, problem)) return UsageError(problem);
    quarn::SecretString password;
    if (std::optional<int> failed = ReadPassword(arguments, watch, password)) return *failed;
    // Nothing here waits on the watch: a stop signal ends the process as usual, and a file
    // being extracted, still unnamed, goes with it.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    ErrorOutput output(arguments.Has("verbose"));
    quarn::log::SetLogSink(&output);
    int result = quarn::cli::RunArchiveCommand(command, password);
    quarn::log::SetLogSink(nullptr);
    return result >= 0 && result <= 255 ? result : kFileError;
}

int RunCheck(const Arguments& arguments, SignalWatch& watch) {
    if (!arguments.Has("quick")) return RunArchive(arguments, watch);
    return RunPackageCommand(arguments, watch, true);
}

struct Command {
    const char* name;
    int (*run)(const Arguments&, SignalWatch&);
};

constexpr Command kCommands[] = {
    {"decrypt", RunDecrypt},
    {"check", RunCheck},
    {"list", RunArchive},
    {"extract", RunArchive},
};

}  // namespace

int main(int argc, char* argv[]) {
    // Before any password is read: no core file or same-user debugger gets it.
    quarn::platform::MakeNonDumpable();
    // Blocked here, before any thread exists, and read where a job can be ended cleanly.
    SignalWatch stopSignals({SIGINT, SIGTERM, SIGHUP});
    // A file size limit or a closed reader of standard error must end in a result, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    Arguments arguments;
    std::string error;
    if (!quarn::cli::ParseArguments(argc, argv, kOptions, arguments, error)) {
        return UsageError(error);
    }
    if (arguments.Has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (arguments.Has("version")) {
        std::puts("quarn-cli " QUARN_VERSION);
        return 0;
    }
    if (arguments.positional.empty()) {
        return UsageError("missing command: decrypt, check, list or extract");
    }
    if (std::string problem = quarn::cli::MisplacedOption(arguments.positional[0], arguments);
        !problem.empty()) {
        return UsageError(problem);
    }
    for (const Command& command : kCommands) {
        if (arguments.positional[0] == command.name) return command.run(arguments, stopSignals);
    }
    return UsageError("unknown command '" + arguments.positional[0] + "'");
}
