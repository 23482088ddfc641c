// Extraction's plan on arbitrary listings, no file system involved: whatever the names and
// kinds, an archive is planned exactly when a plain model of the rules accepts it, and a plan
// only ever places files and folders below the directory, each path once, none both a file
// and a folder; a refusal for the paths names, to the byte, the entry and the path that a walk
// of the entries in the archive's order meets first.
// Input: one entry a line, a kind byte then the name: 'f' file, 'd' folder, 'l' symbolic link,
// 'h' hard link, 'e' encrypted file; any other byte picks a kind by its value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extractionplan.h"
#include "log/text.h"
#include "package/outcome.h"

namespace {

using quarn::Outcome;
using quarn::archive::EntryInfo;
using quarn::archive::EntryType;
using quarn::archive::ExtractionPlan;
using quarn::archive::PrintableName;

constexpr std::size_t kMostEntries = 256;

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "extraction plan broken: %s\n", what.c_str());
    std::abort();
}

std::vector<EntryInfo> Entries(std::string_view input) {
    std::vector<EntryInfo> entries;
    while (!input.empty() && entries.size() < kMostEntries) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        if (line.empty()) continue;
        EntryInfo entry;
        entry.name = line.substr(1);
        switch (const auto kind = static_cast<unsigned char>(line[0])) {
            case 'f':
                entry.type = EntryType::kFile;
                break;
            case 'd':
                entry.type = EntryType::kDirectory;
                break;
            case 'l':
                entry.type = EntryType::kSymbolicLink;
                break;
            case 'h':
                entry.type = EntryType::kHardLink;
                break;
            case 'e':
                entry.encrypted = true;
                break;
            default: {
                const EntryType kinds[] = {EntryType::kFile, EntryType::kDirectory,
                                           EntryType::kSymbolicLink, EntryType::kHardLink,
                                           EntryType::kOther};
                entry.type = kinds[kind % 5];
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The name's parts, without empty ones and "."; false where one is "..".
bool Parts(std::string_view name, std::vector<std::string>& parts) {
    parts.clear();
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/') {
            part += name[i];
            continue;
        }
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    }
    return true;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

// Only plain files and folders with safe names: no NUL byte, no absolute path, no "..".
bool EachEntryFine(const std::vector<EntryInfo>& entries) {
    std::vector<std::string> parts;
    for (const EntryInfo& entry : entries) {
        if (entry.type != EntryType::kFile && entry.type != EntryType::kDirectory) return false;
        if (entry.encrypted || entry.name.empty() || entry.name.front() == '/') return false;
        // No file name holds a NUL byte: the system would read the name as ending there.
        if (entry.name.find('\0') != std::string::npos) return false;
        if (!Parts(entry.name, parts)) return false;
        if (parts.empty() && entry.type == EntryType::kFile) return false;
    }
    return true;
}

// The rules, stated plainly: entries each fine, every path a file or a folder (the folders
// above every entry included) and a file only once.
bool ModelAccepts(const std::vector<EntryInfo>& entries) {
    if (!EachEntryFine(entries)) return false;
    std::set<std::string> files, folders;
    std::vector<std::string> parts;
    for (const EntryInfo& entry : entries) {
        (void)Parts(entry.name, parts);
        for (std::size_t k = 1; k < parts.size(); ++k)
            folders.insert(Joined({parts.begin(), parts.begin() + static_cast<long>(k)}));
        if (parts.empty()) continue;
        const std::string path = Joined(parts);
        if (entry.type == EntryType::kDirectory) {
            folders.insert(path);
        } else if (!files.insert(path).second) {
            return false;
        }
    }
    for (const std::string& file : files) {
        if (folders.count(file) != 0) return false;
    }
    return true;
}

struct Refusal {
    std::string entry;
    std::string reason;
};

// The refusal for the entries' paths, to the byte: that of the first entry, in the archive's
// order, whose path meets one an entry before it took, from the top of its path down. The
// first to take a path made it a file (its own path, and a file) or a folder; a file's path
// taken again as a file is a name twice, anything else that meets a file, or a file that meets
// a folder, a path both a file and a folder. With foldCase, paths are compared folded, and the
// folded path is the one named.
std::optional<Refusal> ModelRefusal(const std::vector<EntryInfo>& entries, bool foldCase) {
    std::map<std::string, bool> taken;  // a path, and whether a file took it
    std::vector<std::string> parts;
    for (const EntryInfo& entry : entries) {
        (void)Parts(entry.name, parts);
        const bool file = entry.type == EntryType::kFile;
        std::string path;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (k > 0) path += '/';
            path += foldCase ? quarn::archive::FoldedCase(parts[k]) : parts[k];
            const bool own = k + 1 == parts.size() && file;
            const auto [at, first] = taken.emplace(path, own);
            if (first) continue;
            if (own && at->second) {
                return Refusal{PrintableName(entry), "the archive holds this name twice"};
            }
            if (own || at->second) {
                return Refusal{PrintableName(entry), "\"" + quarn::text::PrintableText(path) +
                                                         "\" is both a file and a folder in "
                                                         "the archive"};
            }
        }
    }
    return std::nullopt;
}

void ExpectRefusal(const std::optional<Refusal>& expected, bool refused,
                   const quarn::package::Failure& failure, const char* what) {
    if (expected.has_value() != refused) {
        Broken(std::string(what) + (refused ? ": refused what the walk allows: " + failure.reason
                                            : ": allowed what the walk refuses"));
    }
    if (expected && (failure.entry != expected->entry || failure.reason != expected->reason)) {
        Broken(std::string(what) + ": refused " + failure.entry + " (" + failure.reason +
               ") where the walk refuses " + expected->entry + " (" + expected->reason + ")");
    }
}

bool FoldsNothing(const std::vector<EntryInfo>& entries) {
    for (const EntryInfo& entry : entries) {
        for (const char c : entry.name.view()) {
            if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<EntryInfo> entries =
        Entries(std::string_view(reinterpret_cast<const char*>(data), size));
    ExtractionPlan plan;
    quarn::package::Failure failure;
    const Outcome result = quarn::archive::PlanExtraction(entries, plan, failure);

    ExtractionPlan again;
    quarn::package::Failure againFailure;
    if (quarn::archive::PlanExtraction(entries, again, againFailure) != result ||
        againFailure.entry != failure.entry || againFailure.reason != failure.reason) {
        Broken("the same listing planned twice gives two answers");
    }
    if ((result == Outcome::Ok) != ModelAccepts(entries)) {
        Broken(result == Outcome::Ok ? "planned what the rules refuse"
                                     : "refused what the rules allow: " + failure.reason);
    }
    // Once each entry is fine, the refusal is the one of the walk in the archive's order: the
    // entry and the reason to the byte, and likewise the case clash of a plan.
    if (EachEntryFine(entries))
        ExpectRefusal(ModelRefusal(entries, false), result != Outcome::Ok, failure, "paths");
    if (result != Outcome::Ok) {
        if (result != Outcome::UnsafeEntry && result != Outcome::EncryptedEntry) {
            Broken("a refusal with the outcome " + std::to_string(CodeOf(result)));
        }
        if (failure.reason.empty()) Broken("a refusal without a reason");
        return 0;
    }

    if (plan.entries.size() != entries.size()) Broken("an entry left out of the plan");
    std::size_t longest = 0;
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& planned = plan.entries[i];
        if (planned.entry != &entries[i]) Broken("the plan is out of the archive's order");
        const quarn::archive::PathComponents path = plan.ComponentsOf(planned);
        if (planned.depth != path.size()) Broken("a depth that is not its path's");
        for (const std::string_view component : path) {
            if (component.empty() || component == "." || component == ".." ||
                component.find('/') != std::string_view::npos) {
                Broken("a component that leaves its folder: " + std::string(component));
            }
            longest = std::max(longest, component.size());
        }
        (void)Parts(entries[i].name, parts);
        if (!std::equal(path.begin(), path.end(), parts.begin(), parts.end())) {
            Broken("a path that is not its name's");
        }
    }
    if (!plan.caseClash.ok() && plan.caseClash.outcome != Outcome::UnsafeEntry) {
        Broken("a case clash with the outcome " + std::to_string(CodeOf(plan.caseClash.outcome)));
    }
    ExpectRefusal(ModelRefusal(entries, true), !plan.caseClash.ok(), plan.caseClash.failure,
                  "paths with case folded");
    if (!plan.caseClash.ok() && FoldsNothing(entries)) {
        Broken("a case clash among names that have no case");
    }

    // A limit is kept by the longest part and broken by anything shorter.
    quarn::package::Failure lengthFailure;
    if (quarn::archive::CheckNameLengths(plan, static_cast<long>(longest), lengthFailure) !=
        Outcome::Ok) {
        Broken("a name refused at its own length");
    }
    if (longest > 0 && quarn::archive::CheckNameLengths(plan, static_cast<long>(longest) - 1,
                                                        lengthFailure) != Outcome::UnsafeEntry) {
        Broken("a name longer than the limit planned");
    }
    return 0;
}
