#include "archive/extractionplan.h"

#include <clocale>
#include <cwctype>
#include <deque>
#include <functional>
#include <unordered_map>

#include "log/text.h"
#include "package/outcome.h"

namespace quarn::archive {
namespace {

// Appends the name's components; false for an absolute name or a ".." anywhere.
bool SplitRelativePath(std::string_view name, std::vector<std::string_view>& components) {
    if (name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view part = name.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") components.push_back(part);
        start = slash + 1;
    }
    return true;
}

// The entry's components are appended to `components`; `count` says how many.
Outcome PlanEntry(const EntryInfo& entry, std::vector<std::string_view>& components,
                  std::size_t& count, package::Failure& failure) {
    switch (entry.type) {
        case EntryType::kFile:
        case EntryType::kDirectory:
            break;
        case EntryType::kSymbolicLink:
            return Refuse(entry, "symbolic links are not extracted", failure);
        case EntryType::kHardLink:
            return Refuse(entry, "hard links are not extracted", failure);
        default:
            return Refuse(entry, "devices and sockets are not extracted", failure);
    }
    if (entry.encrypted) {
        failure.entry = PrintableName(entry);
        failure.reason = "the entry is encrypted inside the ZIP archive";
        return Outcome::EncryptedEntry;
    }
    if (entry.name.empty()) return Refuse(entry, "the entry has no name", failure);
    // The system would take the name for the part before the NUL: another name than the one
    // listed, or none at all.
    if (entry.name.find('\0') != std::string::npos) {
        return Refuse(entry, "the name holds a NUL byte, which no file name can", failure);
    }
    const std::size_t before = components.size();
    if (!SplitRelativePath(entry.name, components)) {
        return Refuse(entry, "the name would lead outside the folder (absolute or \"..\")",
                      failure);
    }
    count = components.size() - before;
    // "./" names the folder itself, which is there already; a file needs a name of its own.
    if (count == 0 && entry.type == EntryType::kFile) {
        return Refuse(entry, "the entry has no name", failure);
    }
    return Outcome::Ok;
}

void AppendUtf8(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A name as a file system that folds case sees it: letters in lower case, Unicode ones too
// where the name is UTF-8 (vfat, exFAT and ext4 casefold all fold beyond ASCII); a name of
// other bytes has its ASCII letters folded.
std::string FoldedCase(std::string_view name) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::string folded;
    for (std::size_t at = 0; at < name.size();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8 != nullptr ? text::NextCharacter(name, at, code) : 0;
        if (length == 0) {
            folded.clear();
            for (char c : name)
                folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            return folded;
        }
        AppendUtf8(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), utf8)), folded);
        at += length;
    }
    return folded;
}

// A folder or file among the archive's paths: a name within the path of its parent.
struct PathNode {
    std::size_t parent = 0;  // 0 is the directory itself; nodes count from 1
    std::string_view name;
    bool operator==(const PathNode&) const = default;
};

struct PathNodeHash {
    std::size_t operator()(const PathNode& node) const {
        return std::hash<std::string_view>()(node.name) ^ (node.parent * 0x9E3779B97F4A7C15u);
    }
};

// A name as CheckShape compares it: the component itself, or its folded form, kept in `kept`
// where it differs.
class ComparedNames {
public:
    explicit ComparedNames(bool foldCase) : foldCase_(foldCase) {}
    std::string_view Of(std::string_view component) {
        if (!foldCase_) return component;
        folded_ = FoldedCase(component);
        return folded_ == component ? component : std::string_view(folded_);
    }
    // The name Of gave last, made to outlive the next call.
    std::string_view Keep(std::string_view name) {
        if (name.data() != folded_.data()) return name;
        return kept_.emplace_back(std::move(folded_));
    }

private:
    bool foldCase_;
    std::string folded_;
    std::deque<std::string> kept_;
};

// The path of the first `depth` components, as CheckShape compared them.
std::string ComparedPath(const PlannedEntry& planned, std::size_t depth, bool foldCase) {
    std::string path;
    for (std::size_t k = 0; k < depth; ++k) {
        if (k > 0) path += '/';
        if (foldCase) {
            path += FoldedCase(planned.components[k]);
        } else {
            path += planned.components[k];
        }
    }
    return path;
}

// Every path is a file or a folder, never both, and a file only once: "a" and "a/b" cannot
// both be written, in either order, nor "a" and "a/". With foldCase, paths that differ only in
// case are one path, as a file system that folds case sees them. Paths are held as a tree of
// names that look into the entries' own, so that no path is held as a string of its own.
Outcome CheckShape(const std::vector<PlannedEntry>& entries, bool foldCase,
                   package::Failure& failure) {
    struct Node {
        std::size_t id = 0;
        bool file = false;
    };
    std::unordered_map<PathNode, Node, PathNodeHash> nodes;
    nodes.reserve(entries.size() * 2);
    ComparedNames names(foldCase);
    for (const PlannedEntry& planned : entries) {
        const std::size_t depth = planned.components.size();
        const bool isFile = planned.entry->type == EntryType::kFile;
        std::size_t parent = 0;
        for (std::size_t k = 0; k < depth; ++k) {
            const bool last = k + 1 == depth;
            PathNode key{parent, names.Of(planned.components[k])};
            auto found = nodes.find(key);
            if (found == nodes.end()) {
                key.name = names.Keep(key.name);
                found = nodes.emplace(key, Node{nodes.size() + 1, last && isFile}).first;
                parent = found->second.id;
                continue;
            }
            parent = found->second.id;
            if (last && isFile && found->second.file) {
                return Refuse(*planned.entry, "the archive holds this name twice", failure);
            }
            if (found->second.file || (last && isFile)) {
                std::string why(1, '"');
                why += text::PrintableText(ComparedPath(planned, k + 1, foldCase));
                why += "\" is both a file and a folder in the archive";
                return Refuse(*planned.entry, std::move(why), failure);
            }
        }
    }
    return Outcome::Ok;
}

}  // namespace

Outcome Refuse(const EntryInfo& entry, std::string why, package::Failure& failure) {
    failure.entry = PrintableName(entry);
    failure.reason = std::move(why);
    return Outcome::UnsafeEntry;
}

Outcome PlanExtraction(const std::vector<EntryInfo>& entries, ExtractionPlan& plan,
                       package::Failure& failure, const std::vector<bool>* chosen) {
    plan = {};
    plan.entries.reserve(entries.size());
    std::vector<std::size_t> counts;
    counts.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (chosen != nullptr && !(*chosen)[i]) continue;
        plan.entries.push_back({&entries[i], {}});
        if (Outcome result = PlanEntry(entries[i], plan.components, counts.emplace_back(), failure);
            result != Outcome::Ok) {
            return result;
        }
    }
    // The block is whole now and moves no more: the entries' views into it stay where they are.
    plan.components.shrink_to_fit();
    std::size_t first = 0;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        plan.entries[i].components =
            std::span<const std::string_view>(plan.components).subspan(first, counts[i]);
        first += counts[i];
    }
    counts = {};
    if (Outcome result = CheckShape(plan.entries, false, failure); result != Outcome::Ok) {
        return result;
    }
    plan.caseClash.outcome = CheckShape(plan.entries, true, plan.caseClash.failure);
    return Outcome::Ok;
}

Outcome CheckNameLengths(const ExtractionPlan& plan, long limit, package::Failure& failure) {
    for (const PlannedEntry& planned : plan.entries) {
        for (const std::string_view component : planned.components) {
            if (static_cast<long>(component.size()) <= limit) continue;
            return Refuse(*planned.entry,
                          "a part of its name is " + std::to_string(component.size()) +
                              " bytes long, more than the " + std::to_string(limit) +
                              " the file system takes",
                          failure);
        }
    }
    return Outcome::Ok;
}

}  // namespace quarn::archive
