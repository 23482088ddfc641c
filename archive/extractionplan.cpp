#include "archive/extractionplan.h"

#include <clocale>
#include <cwctype>
#include <unordered_map>

#include "log/text.h"
#include "package/outcome.h"

namespace quarn::archive {
namespace {

// False for an absolute name or a ".." anywhere.
bool SplitRelativePath(const std::string& name, std::vector<std::string>& components) {
    components.clear();
    if (name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") components.push_back(std::move(part));
        start = slash + 1;
    }
    return true;
}

Outcome PlanEntry(const EntryInfo& entry, PlannedEntry& planned, package::Failure& failure) {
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
    planned.entry = &entry;
    if (entry.name.empty()) return Refuse(entry, "the entry has no name", failure);
    if (!SplitRelativePath(entry.name, planned.components)) {
        return Refuse(entry, "the name would lead outside the folder (absolute or \"..\")",
                      failure);
    }
    // "./" names the folder itself, which is there already; a file needs a name of its own.
    if (planned.components.empty() && entry.type == EntryType::kFile) {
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
std::string FoldedCase(const std::string& name) {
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

// Every path is a file or a folder, never both, and a file only once: "a" and "a/b" cannot
// both be written, in either order, nor "a" and "a/". With foldCase, paths that differ only in
// case are one path, as a file system that folds case sees them.
Outcome CheckShape(const std::vector<PlannedEntry>& entries, bool foldCase,
                   package::Failure& failure) {
    struct Node {
        bool file = false;
        std::size_t owner = 0;
    };
    std::unordered_map<std::string, Node> nodes;
    nodes.reserve(entries.size() * 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PlannedEntry& planned = entries[i];
        const std::size_t depth = planned.components.size();
        if (depth == 0) continue;
        const bool isFile = planned.entry->type == EntryType::kFile;
        std::string path;
        for (std::size_t k = 0; k < depth; ++k) {
            if (k > 0) path += '/';
            path += foldCase ? FoldedCase(planned.components[k]) : planned.components[k];
            const bool last = k + 1 == depth;
            auto [node, added] = nodes.try_emplace(path, Node{last && isFile, i});
            if (added) continue;
            if (last && isFile && node->second.file) {
                return Refuse(*planned.entry, "the archive holds this name twice", failure);
            }
            if (node->second.file || (last && isFile)) {
                std::string why(1, '"');
                why += text::PrintableText(path);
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
                       package::Failure& failure) {
    plan = {};
    plan.entries.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (Outcome result = PlanEntry(entries[i], plan.entries[i], failure);
            result != Outcome::Ok) {
            return result;
        }
    }
    if (Outcome result = CheckShape(plan.entries, false, failure); result != Outcome::Ok) {
        return result;
    }
    plan.caseClash.outcome = CheckShape(plan.entries, true, plan.caseClash.failure);
    return Outcome::Ok;
}

Outcome CheckNameLengths(const ExtractionPlan& plan, long limit, package::Failure& failure) {
    for (const PlannedEntry& planned : plan.entries) {
        for (const std::string& component : planned.components) {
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
