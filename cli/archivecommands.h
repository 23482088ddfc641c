#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commandrunner.h"
#include "cli/signalwatch.h"
#include "package/decryptedview.h"
#include "package/outcome.h"

// The commands that read the archive inside a package through a decrypted view: list, extract,
// cat and the full check. None of them writes the archive itself anywhere.
namespace quarn::cli {

struct ArchiveCommand {
    enum class Kind { kList, kExtract, kCheck, kCat } kind = Kind::kList;
    std::string package;
    std::string directory;  // extract: where to
    // extract: the PATTERNs that choose entries (none: all); cat: the one NAME.
    std::vector<std::string> names;
    bool json = false;
    bool force = false;
    std::size_t threads = 1;  // check and extract: the workers that read (--threads)
};

// The workers check and extract read on without --threads or QUARN_THREADS: the cores the
// process may use, up to where more stop paying (memory bandwidth for check, the disk for
// extract).
inline constexpr std::size_t kDefaultThreadsCap = 8;
// The most --threads takes.
inline constexpr std::size_t kMostThreads = 64;

// Empty when every option given applies to the command; otherwise what is wrong.
std::string MisplacedOption(const std::string& command, const Arguments& arguments);

// Fills command from the parsed arguments; false with problem set for a usage error.
bool ParseArchiveCommand(const Arguments& arguments, ArchiveCommand& command, std::string& problem);

// The folder extract uses without -C: beside the package, named like the proposed archive
// without ".zip". Empty when the package's name gives no safe folder name.
std::string DefaultExtractDirectory(const std::string& package);

// What a command does with the opened view. On success, `done` is the outcome line's subject
// ("密码正确: <done>").
using ArchiveWork = std::function<Result(package::DecryptedView& view, std::string& done)>;

// Parses the command and runs it through RunCommand: opens the view, runs the work, then checks
// that the package did not change while it was read. The texts' package is the command's; the
// progress line, if the texts have one, counts the package's bytes read through the view.
int RunArchiveCommand(const Arguments& arguments, SignalWatch& watch, ArchiveCommand& command,
                      CommandTexts texts, const ArchiveWork& work);

}  // namespace quarn::cli
