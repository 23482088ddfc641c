// quarn-cli cat: one entry's bytes to standard output, once they are verified; nothing is written
// to disk on the way.

#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "cli/archivecommands.h"
#include "cli/commands.h"
#include "cli/commandsupport.h"
#include "log/text.h"
#include "log/writelog.h"
#include "package/outcome.h"
#include "platform/fileerror.h"
#include "platform/lockedmemory.h"

namespace quarn::cli {
namespace {

using archive::EntryInfo;
using archive::EntryType;

// What cat holds in memory to verify an entry before a byte of it goes out: keys and
// certificates are kilobytes, and a bound keeps a hostile archive from taking the machine's
// locked memory. Larger entries are extract's.
constexpr std::uint64_t kMostBytes = 64ull << 20;
// Standard output is written in pieces of this size, so that a stop comes between two of them.
constexpr std::size_t kWritePiece = 64 * 1024;

std::string_view WithoutTrailingSlashes(std::string_view name) {
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    return name;
}

// The name as list shows it: folders end in "/".
std::string ListedName(const EntryInfo& entry) {
    std::string name = archive::PrintableName(entry);
    if (entry.type == EntryType::kDirectory && (name.empty() || name.back() != '/')) name += '/';
    return name;
}

Result Refused(Outcome outcome, const std::string& name, std::string reason) {
    Result result;
    result.outcome = outcome;
    result.failure.entry = text::PrintableText(name);
    result.failure.reason = std::move(reason);
    return result;
}

// The entry NAME stands for: the one listed under exactly that name, or else a folder named
// without its "/". An error result when there is none, or more than one.
Result FindEntry(const std::vector<EntryInfo>& entries, const std::string& name,
                 std::size_t& index) {
    std::vector<std::size_t> exact;
    std::vector<std::size_t> folders;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string listed = ListedName(entries[i]);
        if (listed == name) {
            exact.push_back(i);
        } else if (entries[i].type == EntryType::kDirectory &&
                   WithoutTrailingSlashes(listed) == WithoutTrailingSlashes(name)) {
            folders.push_back(i);
        }
    }
    const std::vector<std::size_t>& found = exact.empty() ? folders : exact;
    if (found.empty()) {
        // A folder the archive has no entry of its own for, only entries below it.
        const std::string below = std::string(WithoutTrailingSlashes(name)) + "/";
        for (const EntryInfo& entry : entries) {
            if (ListedName(entry).starts_with(below)) {
                return Refused(Outcome::EntryRefused, name,
                               "it is a folder; cat prints one file (extract takes a folder)");
            }
        }
        return Refused(Outcome::NoMatch, name, "no entry of the archive is named so");
    }
    if (found.size() > 1) {
        return Refused(Outcome::EntryRefused, name,
                       "the archive holds this name " + std::to_string(found.size()) +
                           " times, and which one is meant cannot be told");
    }
    index = found.front();
    return {};
}

// Only a file's bytes can be shown, and only as many as are held to verify them first.
Result CheckPrintable(const EntryInfo& entry, const std::string& name) {
    switch (entry.type) {
        case EntryType::kFile:
            break;
        case EntryType::kDirectory:
            return Refused(Outcome::EntryRefused, name,
                           "it is a folder; cat prints one file (extract takes a folder)");
        case EntryType::kSymbolicLink:
        case EntryType::kHardLink:
            return Refused(Outcome::EntryRefused, name,
                           "it is a link; cat prints only a file's own bytes");
        default:
            return Refused(Outcome::EntryRefused, name,
                           "it is a device or a socket; cat prints only a file");
    }
    if (entry.encrypted) {
        return Refused(Outcome::EncryptedEntry, name,
                       "the entry is encrypted inside the ZIP archive");
    }
    if (entry.sizeKnown && entry.size > kMostBytes) {
        return Refused(Outcome::EntryRefused, name,
                       "it is " + std::to_string(entry.size) +
                           " bytes, more than the 64 MiB cat holds in memory to verify an "
                           "entry before printing it; use extract");
    }
    return {};
}

// What goes to a terminal: text as it is, line by line, and every control, escape sequences
// among them, escaped as list escapes names, so that an entry cannot drive the terminal.
// Each line's escaped copy is wiped once written: it is the entry's bytes still.
Written WriteToTerminal(std::string_view bytes, const std::atomic<bool>* cancel) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        if (cancel != nullptr && cancel->load()) return Written::kFailed;
        std::size_t end = bytes.find('\n', start);
        const bool newline = end != std::string_view::npos;
        if (!newline) end = bytes.size();
        std::string line = text::PrintableText(bytes.substr(start, end - start));
        if (newline) line += '\n';
        const Written written = WriteStandardOutput(line);
        OPENSSL_cleanse(line.data(), line.size());
        if (written != Written::kAll) return written;
        start = end + (newline ? 1 : 0);
    }
    return Written::kAll;
}

Written WriteToStream(std::string_view bytes, const std::atomic<bool>* cancel) {
    for (std::size_t start = 0; start < bytes.size(); start += kWritePiece) {
        if (cancel != nullptr && cancel->load()) return Written::kFailed;
        const Written written = WriteStandardOutput(bytes.substr(start, kWritePiece));
        if (written != Written::kAll) return written;
    }
    return Written::kAll;
}

Result PrintEntry(package::DecryptedView& view, const std::string& name,
                  const std::atomic<bool>* cancel) {
    std::vector<EntryInfo> entries;
    Result result = archive::ListEntries(view, entries);
    if (!result.ok()) return result;
    std::size_t index = 0;
    if (result = FindEntry(entries, name, index); !result.ok()) return result;
    const EntryInfo& entry = entries[index];
    if (result = CheckPrintable(entry, name); !result.ok()) return result;

    platform::LockedMemory held;
    if (!held.Reserve(entry.sizeKnown ? entry.size : kMostBytes)) {
        return Refused(Outcome::OutOfMemory, name,
                       "the memory to hold the entry while it is verified could not be had");
    }
    // Unlocked, the entry may reach swap: it is still wiped after, and the run goes on.
    if (!held.locked()) {
        QUARN_LOG(Warning,
                  "The memory holding the entry could not be locked (RLIMIT_MEMLOCK); "
                  "it may be swapped out");
    }
    bool tooLarge = false;
    const archive::DataSink keep = [&](const void* data, std::size_t size) {
        if (held.Append(data, size)) return Outcome::Ok;
        tooLarge = true;
        return Outcome::EntryRefused;
    };
    archive::ListedEntryReader reader(view, entries);
    result.outcome = reader.Read(index, keep, result.failure);
    if (tooLarge) {
        return Refused(Outcome::EntryRefused, name,
                       "it is more than the 64 MiB cat holds in memory to verify an entry "
                       "before printing it; use extract");
    }
    if (!result.ok()) return result;
    // Not a byte goes out of a package that changed while it was read: it may have given a mix
    // of two versions, which the format's lack of a checksum cannot tell.
    if (Outcome unchanged = view.CheckUnchanged(); unchanged != Outcome::Ok) {
        return Result{unchanged, view.failure()};
    }
    const std::string_view bytes(reinterpret_cast<const char*>(held.data()), held.size());
    const Written written = ::isatty(STDOUT_FILENO) == 1 ? WriteToTerminal(bytes, cancel)
                                                         : WriteToStream(bytes, cancel);
    if (written == Written::kFailed) {
        if (cancel != nullptr && cancel->load()) return Result{Outcome::Cancelled, {}};
        platform::FileError error;
        (void)platform::FailWith(error, "standard output", errno);
        result = {};
        result.outcome = Outcome::OpenFailed;
        result.failure.entry = text::PrintableText(name);
        result.failure.SetFileStep("Couldn't write to standard output: " + error.Describe(), error);
    }
    return result;
}

}  // namespace

int RunCat(const Arguments& arguments, SignalWatch& watch) {
    ArchiveCommand command;
    command.kind = ArchiveCommand::Kind::kCat;
    // No progress and no line on success: standard output is the entry's, often on the same
    // terminal, and an entry cat takes is read in a moment.
    return RunArchiveCommand(arguments, watch, command, {},
                             [&](package::DecryptedView& view, std::string&) {
                                 return PrintEntry(view, command.names.front(), view.cancelFlag());
                             });
}

}  // namespace quarn::cli
