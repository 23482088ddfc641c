// quarn-cli: the scripting companion of the dialog. Runs the same job on the same worker.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/passwordinput.h"
#include "log/writelog.h"
#include "package/archivename.h"
#include "package/statustext.h"
#include "platform/fileio.h"
#include "worker/decryptthread.h"

namespace {

constexpr int kUsageError = 2;
constexpr std::uint64_t kProgressThreshold = 64ull * 1024 * 1024;

constexpr char kHelp[] =
    "Usage:\n"
    "  quarn-cli decrypt PACKAGE [-o OUTPUT] [--password-stdin | --password-file FILE]\n"
    "                            [--force] [--verbose]\n"
    "  quarn-cli check   PACKAGE [--password-stdin | --password-file FILE] [--verbose]\n"
    "  quarn-cli --help | --version\n"
    "\n"
    "Turns a password-protected key package (.qn) back into the ZIP archive it carries.\n"
    "\n"
    "Commands:\n"
    "  decrypt   write the archive (default OUTPUT: the package's name with .zip, beside it)\n"
    "  check     verify the password and the package; write nothing\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT     where to write the archive\n"
    "  --password-stdin        read the password from the first line of standard input\n"
    "  --password-file FILE    read the password from the first line of FILE\n"
    "  --force                 replace an existing OUTPUT\n"
    "  --verbose               also print the diagnostic log\n"
    "  -h, --help              show this help\n"
    "  -v, --version           show the version\n"
    "\n"
    "Without a password option, on a terminal, the password is asked for without echo.\n"
    "The password is never taken from the command line.\n"
    "A new archive is readable by its owner only (mode 0600); a replaced file keeps its mode.\n"
    "Without --force, a file that appears at OUTPUT during the run is kept and the run fails.\n"
    "\n"
    "Exit status: 0 done; 1 a file could not be opened, read or written; 2 usage error or\n"
    "OUTPUT exists; 64 MD5 unavailable; 160-162 invalid package; 163 wrong password.\n";

void PrintLine(const std::string& text) {
    std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

int UsageError(const std::string& text) {
    PrintLine("quarn-cli: " + text);
    PrintLine("Try 'quarn-cli --help'.");
    return kUsageError;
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

std::optional<int> ReadPassword(const QCommandLineParser& parser, quarn::SecretString& password) {
    bool fromStdin = parser.isSet("password-stdin");
    bool fromFile = parser.isSet("password-file");
    if (fromStdin && fromFile) {
        return UsageError("--password-stdin and --password-file exclude each other");
    }
    if (fromStdin) {
        if (!quarn::cli::ReadPasswordLine(STDIN_FILENO, password)) {
            return UsageError("could not read the password from standard input");
        }
    } else if (fromFile) {
        std::string file = parser.value("password-file").toStdString();
        quarn::platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || !quarn::cli::ReadPasswordLine(fd.get(), password)) {
            quarn::platform::FileError error{errno, false, false, file};
            return UsageError("could not read the password file: " + error.Describe());
        }
    } else if (!quarn::cli::PromptPassword(STDIN_FILENO, "密码：", password)) {
        return UsageError("no password: use --password-stdin or --password-file");
    }
    if (password.empty()) return UsageError("请填写数据包的密码！");
    return std::nullopt;
}

std::optional<int> ResolveOutput(const QCommandLineParser& parser, Options& options) {
    if (options.verifyOnly) {
        if (parser.isSet("output") || parser.isSet("force")) {
            return UsageError("check writes nothing: -o and --force do not apply");
        }
        return std::nullopt;
    }
    if (parser.isSet("output")) {
        options.output = parser.value("output").toStdString();
    } else {
        std::string absolute =
            QFileInfo(QString::fromStdString(options.package)).absoluteFilePath().toStdString();
        std::string name = quarn::package::ProposeArchiveName(absolute);
        if (name.empty()) {
            return UsageError("no archive name can be made from '" + options.package +
                              "': give -o OUTPUT");
        }
        options.output = absolute.substr(0, absolute.rfind('/') + 1) + name;
    }
    if (options.output.empty()) return UsageError("OUTPUT is empty");
    if (!options.force && Exists(options.output)) {
        PrintLine("quarn-cli: " + options.output + " exists; use --force to replace it");
        return kUsageError;
    }
    return std::nullopt;
}

// Shows progress for large packages on a terminal; called on the worker's thread.
std::function<void(std::uint64_t, std::uint64_t)> ProgressPrinter(const std::string& package) {
    struct stat info {};
    if (!::isatty(STDERR_FILENO) || ::stat(package.c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) <= kProgressThreshold) {
        return {};
    }
    auto shown = std::make_shared<int>(-1);
    return [shown](std::uint64_t done, std::uint64_t total) {
        int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == *shown) return;
        *shown = percent;
        char line[64];
        int length = std::snprintf(line, sizeof line, "\r正在解密，请稍候... %3d%%%s", percent,
                                   done == total ? "\r\033[K" : "");
        (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    };
}

int RunJob(const Options& options, quarn::SecretString password) {
    DoneReceiver receiver;
    NotifyRegistration registration(&receiver);

    auto request = std::make_unique<DecryptRequest>();
    request->hWndNotify = registration.handle();
    request->strPackagePath = options.package;
    request->strOutputPath = options.output;
    request->strPassword = std::move(password);
    request->bVerifyOnly = options.verifyOnly;
    request->bAllowReplace = options.force;
    if (!options.verifyOnly) request->onProgress = ProgressPrinter(options.package);

    std::unique_ptr<CDecryptThread> worker;
    CreateDecryptThread(worker);
    PostDecryptRequest(worker.get(), std::move(request));
    QCoreApplication::exec();
    StopDecryptThread(worker);
    return receiver.result;
}

void ReportOutcome(const Options& options, int result) {
    // A job that failed half way leaves its progress line standing: take it away first.
    if (::isatty(STDERR_FILENO)) (void)!::write(STDERR_FILENO, "\r\033[K", 4);
    if (result == DECRYPT_OK) {
        PrintLine(options.verifyOnly
                      ? "密码正确: " + options.package
                      : std::string(quarn::package::StatusTextFor(result)) + ": " + options.output);
        return;
    }
    std::string text = quarn::package::StatusTextFor(result);
    PrintLine((text.empty() ? std::string("解密未完成") : text) + " (" + std::to_string(result) +
              "): " + options.package);
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file size limit must end in a result, not kill us half way.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addOptions({
        {{"o", "output"}, "", "OUTPUT"},
        {"password-stdin", ""},
        {"password-file", "", "FILE"},
        {"force", ""},
        {"verbose", ""},
        {{"h", "help"}, ""},
        {{"v", "version"}, ""},
    });
    if (!parser.parse(QCoreApplication::arguments())) {
        return UsageError(parser.errorText().toStdString());
    }
    if (parser.isSet("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parser.isSet("version")) {
        std::puts("quarn-cli " QUARN_VERSION);
        return 0;
    }

    QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty()) return UsageError("missing command: decrypt or check");
    Options options;
    if (arguments[0] == "check") {
        options.verifyOnly = true;
    } else if (arguments[0] != "decrypt") {
        return UsageError("unknown command '" + arguments[0].toStdString() + "'");
    }
    if (arguments.size() != 2) return UsageError("give exactly one PACKAGE");
    options.package = arguments[1].toStdString();
    options.force = parser.isSet("force");
    options.verbose = parser.isSet("verbose");

    if (std::optional<int> failed = ResolveOutput(parser, options)) return *failed;
    quarn::SecretString password;
    if (std::optional<int> failed = ReadPassword(parser, password)) return *failed;

    if (!options.verbose) quarn::log::SetLogSink(nullptr);
    int result = RunJob(options, std::move(password));
    ReportOutcome(options, result);
    return result >= 0 && result <= 255 ? result : 1;
}
