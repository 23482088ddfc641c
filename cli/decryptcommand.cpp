// quarn-cli decrypt (and check --quick): the job of the dialog, run from the command line.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/entrylist.h"
#include "archive/zipverifier.h"
#include "cli/commandrunner.h"
#include "cli/commands.h"
#include "cli/commandsupport.h"
#include "cli/outcomeline.h"
#include "cli/progressline.h"
#include "log/text.h"
#include "package/archivename.h"
#include "package/decryptjob.h"
#include "package/outcome.h"
#include "package/statustext.h"
#include "platform/fileio.h"

namespace quarn::cli {
namespace {

struct Options {
    bool verifyOnly = false;
    std::string package;
    std::string output;
    bool force = false;
    bool keepDamaged = false;
};

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string FileNameOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The default archive for the package, beside it; empty when its name gives none.
std::string DefaultArchive(const std::string& package, const std::string& folder) {
    std::string name = package::ProposeArchiveName(
        package::JoinPath(package::RealFolderOf(package), FileNameOf(package)));
    return name.empty() ? std::string() : package::JoinPath(folder, name);
}

std::optional<int> ResolveOutput(const Arguments& arguments, Options& options) {
    if (options.verifyOnly) return std::nullopt;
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
        std::string folder = given == arguments.values.end()
                                 ? package::RealFolderOf(options.package)
                                 : given->second;
        options.output = DefaultArchive(options.package, folder);
        if (options.output.empty()) {
            return UsageError("no archive name can be made from '" + options.package +
                              "': give -o OUTPUT");
        }
    }
    // What a killed run left beside OUTPUT goes first, whatever this run then decides: a
    // refusal below would otherwise leave a decrypted archive there for good.
    RunLogged(arguments,
              [&options] { platform::AtomicOutputFile::RemoveLeftoversFor(options.output); });
    // The archive replaces a file; a device, pipe or socket would get a stream that a failure
    // half way could not take back.
    if (::stat(options.output.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return FileProblem(options.output + " is not a regular file: OUTPUT must be a file, " +
                           "or a folder to write the archive into.");
    }
    if (!options.force && Exists(options.output)) {
        return FileProblem(options.output + " exists; use --force to replace it.");
    }
    return std::nullopt;
}

// The job tells how far it has come after each buffer; the line is drawn elsewhere, from these.
std::function<void(std::uint64_t, std::uint64_t)> ProgressKeeper(ProgressCounter& progress) {
    return [&progress](std::uint64_t done, std::uint64_t total) {
        progress.total.store(total, std::memory_order_relaxed);
        progress.done.store(done, std::memory_order_relaxed);
    };
}

// What the outcome line adds about verification: entries that could not be judged, or a
// damaged archive written as asked.
std::string VerificationNote(Outcome result, const Options& options,
                             const package::ArchiveVerdict& verdict) {
    if (result == Outcome::ArchiveDamaged && options.keepDamaged && verdict.damaged) {
        return "; written anyway to " + text::PrintableText(options.output);
    }
    if (result != Outcome::Ok) return {};
    if (verdict.result != Outcome::Ok) {
        return "; not verified: " + text::PrintableText(verdict.failure.reason);
    }
    if (verdict.unverified.empty()) return {};
    return "; " + std::to_string(verdict.unverified.size()) + " of " +
           std::to_string(verdict.entries) +
           " entries not verified: " + package::DescribeUnverified(verdict.unverified);
}

// The job on its own thread: the archive written (or, verify-only, the package checked), then
// what the outcome line says of it.
Result RunJob(const Options& options, const std::atomic<bool>& cancel, std::string_view password,
              ProgressCounter& progress, CommandReport& report) {
    package::JobDescription job;
    job.packagePath = options.package;
    job.outputPath = options.output;
    job.password = password;
    job.verifyOnly = options.verifyOnly;
    job.allowReplace = options.force;
    job.keepDamaged = options.keepDamaged;
    package::JobHooks hooks;
    hooks.log = CommandLog();
    hooks.cancel = &cancel;
    archive::ZipVerifier verifier;
    if (!options.verifyOnly) {
        hooks.progress = ProgressKeeper(progress);
        hooks.verifier = &verifier;
    }
    Result result = package::RunDecryptJob(job, hooks);
    report.done = options.verifyOnly ? options.package : options.output;
    if (!options.verifyOnly) {
        report.note = VerificationNote(result.outcome, options, verifier.verdict());
    }
    return result;
}

int RunPackageJob(const Arguments& arguments, SignalWatch& watch, bool verifyOnly) {
    if (arguments.positional.size() != 2) return UsageError("give exactly one PACKAGE");
    Options options;
    options.verifyOnly = verifyOnly;
    options.package = arguments.positional[1];
    options.force = arguments.Has("force");
    options.keepDamaged = arguments.Has("keep-damaged");
    if (options.package.empty()) return UsageError("PACKAGE is empty");
    if (std::optional<int> failed = ResolveOutput(arguments, options)) return *failed;

    CommandTexts texts;
    texts.package = options.package;
    texts.successText = verifyOnly ? "密码正确" : package::StatusText(Outcome::Ok);
    texts.stoppedText = verifyOnly ? "" : "; nothing was written";
    // check --quick reads two blocks: nothing to wait for.
    texts.progressText = verifyOnly ? "" : "正在解密，请稍候...";
    return RunCommand(arguments, watch, texts,
                      [&options](const std::atomic<bool>& cancel, std::string_view password,
                                 ProgressCounter& progress, CommandReport& report) {
                          return RunJob(options, cancel, password, progress, report);
                      });
}

}  // namespace

int RunDecrypt(const Arguments& arguments, SignalWatch& watch) {
    return RunPackageJob(arguments, watch, false);
}

int RunQuickCheck(const Arguments& arguments, SignalWatch& watch) {
    return RunPackageJob(arguments, watch, true);
}

}  // namespace quarn::cli
