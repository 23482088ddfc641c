/*
 * Turns parsed arguments into an ArchiveCommand and runs a caller's work on a decrypted view of
 * its package. RunArchiveCommand parses first, so a usage error ends the run before RunCommand
 * reads a password. RunCommand then calls back into RunOnView, which opens the view, does the work
 * and checks the package afterwards. The caller's work may read the same ArchiveCommand object
 * that parsing fills, which is why it is passed by reference throughout.
 */
#include "cli/archivecommands.h"

#include <cstdlib>
#include <string>

#include "cli/commandrunner.h"
#include "cli/commandsupport.h"
#include "cli/outcomeline.h"
#include "cli/progressline.h"
#include "package/outcome.h"
#include "platform/leftovers.h"
#include "platform/workqueue.h"

namespace quarn::cli {

// The tests run in order and the first misfit is the one reported. For "list" with --json and
// --threads, the first test passes and the answer is "--threads belongs to check and extract".
std::string MisplacedOption(const std::string& command, const Arguments& arguments) {
    if (arguments.Has("json") && command != "list") return "--json belongs to list";
    if (arguments.Has("directory") && command != "extract") return "-C belongs to extract";
    if (arguments.Has("quick") && command != "check") return "--quick belongs to check";
    if (arguments.Has("threads") && command != "check" && command != "extract") {
        return "--threads belongs to check and extract";
    }
    if (arguments.Has("keep-damaged") && command != "decrypt") {
        return "--keep-damaged belongs to decrypt";
    }
    // extract is not in this group because --force does apply to it; its -o is refused below with
    // a message that points to -C.
    if ((command == "list" || command == "check" || command == "cat") &&
        (arguments.Has("output") || arguments.Has("force"))) {
        return command + " writes nothing: -o and --force do not apply";
    }
    if (command == "extract" && arguments.Has("output")) return "extract takes -C DIR, not -o";
    return {};
}

namespace {

// --threads N, else QUARN_THREADS, else the cores this process may use.
bool ParseThreads(const Arguments& arguments, std::size_t& threads, std::string& problem) {
    std::string given;
    std::string from = "--threads";
    // The option wins over the variable even when its value is empty: "--threads=" is refused
    // below instead of falling back. An empty QUARN_THREADS counts as not set.
    if (auto value = arguments.values.find("threads"); value != arguments.values.end()) {
        given = value->second;
    } else if (const char* variable = std::getenv("QUARN_THREADS");
               variable != nullptr && *variable != '\0') {
        given = variable;
        from = "QUARN_THREADS";
    } else {
        threads = platform::UsableCores(kDefaultThreadsCap);
        return true;
    }
    std::size_t value = 0;
    // At most three digits reach std::stoul, so it can neither throw nor overflow. "008" is taken
    // as 8, "0" and "65" fail the range test, and "0064" is refused for its length.
    const bool digits = !given.empty() && given.size() <= 3 &&
                        given.find_first_not_of("0123456789") == std::string::npos;
    if (digits) value = std::stoul(given);
    if (!digits || value < 1 || value > kMostThreads) {
        problem = from + " takes a number from 1 to " + std::to_string(kMostThreads) + ", not '" +
                  given + "'";
        return false;
    }
    threads = value;
    return true;
}

}  // namespace

// The caller sets command.kind beforehand, since it decides which counts are accepted. The counts
// include positional[0], which is not read here: PACKAGE alone makes 2, and PACKAGE with one NAME
// makes 3.
bool ParseArchiveCommand(const Arguments& arguments, ArchiveCommand& command,
                         std::string& problem) {
    const std::size_t given = arguments.positional.size();
    if (command.kind == ArchiveCommand::Kind::kCat) {
        if (given != 3) {
            problem = given < 3 ? "give PACKAGE and the NAME of one entry"
                                : "cat prints one entry: give PACKAGE and one NAME";
            return false;
        }
    } else if (given < 2 || (given > 2 && command.kind != ArchiveCommand::Kind::kExtract)) {
        problem = "give exactly one PACKAGE";
        return false;
    }
    command.package = arguments.positional[1];
    if (command.package.empty()) {
        problem = "PACKAGE is empty";
        return false;
    }
    // The checks above ensure at least two positionals, so the range is valid. With exactly two it
    // is empty, and names stays empty.
    command.names.assign(arguments.positional.begin() + 2, arguments.positional.end());
    for (const std::string& name : command.names) {
        if (name.empty()) {
            problem =
                command.kind == ArchiveCommand::Kind::kCat ? "NAME is empty" : "a PATTERN is empty";
            return false;
        }
    }
    if (auto directory = arguments.values.find("directory"); directory != arguments.values.end()) {
        command.directory = directory->second;
    }
    // An explicit empty DIR has to be refused here: the next step takes an empty directory to mean
    // that -C was not given, and would extract into the default folder instead.
    if (arguments.Has("directory") && command.directory.empty()) {
        problem = "DIR is empty";
        return false;
    }
    if (command.kind == ArchiveCommand::Kind::kExtract && command.directory.empty()) {
        command.directory = DefaultExtractDirectory(command.package);
        if (command.directory.empty()) {
            problem = "no folder name can be made from '" + command.package + "': give -C DIR";
            return false;
        }
    }
    // list keeps the default of one thread and never looks at QUARN_THREADS, so a malformed value
    // there cannot make it fail.
    if (command.kind != ArchiveCommand::Kind::kList &&
        !ParseThreads(arguments, command.threads, problem)) {
        return false;
    }
    command.json = arguments.Has("json");
    command.force = arguments.Has("force");
    return true;
}

namespace {

// The command on the job's thread: the view opened, the work run on it, and the package found
// unchanged since.
Result RunOnView(const ArchiveCommand& command, const ArchiveWork& work,
                 const std::atomic<bool>& cancel, std::string_view password,
                 ProgressCounter& progress, std::string& done) {
    package::DecryptedView view(password, CommandLog());
    // Set before Open, so that the flag is already in place while the package is being opened.
    view.SetCancel(&cancel);
    if (Outcome opened = view.Open(command.package); opened != Outcome::Ok) {
        return Result{opened, view.failure()};
    }
    view.SetProgress(&progress.done);
    // The total is a lone number for the progress line and publishes no other data, so relaxed
    // order is enough.
    progress.total.store(view.size(), std::memory_order_relaxed);
    Result result = work(view, done);
    // Work that a stop interrupted may fail with some other outcome. RunCancellable forgets the
    // signal unless the outcome is Cancelled, so without this the run would not end as stopped by
    // it. Work that still succeeded keeps its result.
    if (!result.ok() && view.cancelled()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    // The format has no checksum: what was read from a package that changed meanwhile may mix
    // two versions, and damage found in it may be the change's. The change is the failure.
    if (Outcome unchanged = view.CheckUnchanged(); unchanged != Outcome::Ok) {
        return Result{unchanged, view.failure()};
    }
    return result;
}

}  // namespace

int RunArchiveCommand(const Arguments& arguments, SignalWatch& watch, ArchiveCommand& command,
                      CommandTexts texts, const ArchiveWork& work) {
    std::string problem;
    if (!ParseArchiveCommand(arguments, command, problem)) return UsageError(problem);
    // Possible only after parsing, which fills the package; texts is this function's own copy.
    texts.package = command.package;
    // What a killed extraction left in DIR goes before anything is decided, a wrong password
    // included: every temporary of a run is listed in DIR's own record.
    if (command.kind == ArchiveCommand::Kind::kExtract) {
        // RunCommand installs its log sink only after the password is read, so this earlier step
        // needs the one RunLogged sets up for it.
        RunLogged(arguments, [&command] { platform::RemoveLeftoversIn(command.directory); });
    }
    return RunCommand(arguments, watch, texts,
                      [&](const std::atomic<bool>& cancel, std::string_view password,
                          ProgressCounter& progress, CommandReport& report) {
                          return RunOnView(command, work, cancel, password, progress, report.done);
                      });
}

}  // namespace quarn::cli
