#include "archive/extractionplan.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <limits>

#include "log/text.h"
#include "package/outcome.h"

namespace quarn::archive {
namespace {

// Gives each of the name's components to `part`; false for an absolute name or a ".." anywhere
// (where some may have been given already).
template <typename Part>
bool SplitRelativePath(std::string_view name, Part&& part) {
    if (name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view component = name.substr(start, slash - start);
        if (component == "..") return false;
        if (!component.empty() && component != ".") part(component);
        start = slash + 1;
    }
    return true;
}

// The components of a planned name one after another, as PathComponents holds them, without
// holding them: a sort compares each name many times.
class ComponentWalk {
public:
    explicit ComponentWalk(std::string_view name) : name_(name) {}
    [[nodiscard]] bool Next(std::string_view& component) {
        while (at_ <= name_.size()) {
            std::size_t slash = name_.find('/', at_);
            if (slash == std::string_view::npos) slash = name_.size();
            component = name_.substr(at_, slash - at_);
            at_ = slash + 1;
            if (!component.empty() && component != ".") return true;
        }
        return false;
    }

private:
    std::string_view name_;
    std::size_t at_ = 0;
};

// Whether the entry may be planned at all, and how many components it has.
Outcome CheckEntry(const EntryInfo& entry, std::size_t& count, package::Failure& failure) {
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
    count = 0;
    if (!SplitRelativePath(entry.name, [&](std::string_view) { ++count; })) {
        return Refuse(entry, "the name would lead outside the folder (absolute or \"..\")",
                      failure);
    }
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

// A name as a file system that folds case sees it, in `folded`: letters in lower case, Unicode
// ones too where the name is UTF-8 (vfat, exFAT and ext4 casefold all fold beyond ASCII); a name
// of other bytes has its ASCII letters folded.
void FoldCase(std::string_view name, std::string& folded) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    folded.clear();
    for (std::size_t at = 0; at < name.size();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8 != nullptr ? text::NextCharacter(name, at, code) : 0;
        if (length == 0) {
            folded.clear();
            for (char c : name)
                folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            return;
        }
        AppendUtf8(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), utf8)), folded);
        at += length;
    }
}

// Whether folding leaves the name as it is, told from its bytes alone: most names are ASCII
// without capitals, and those need not be folded to be compared.
bool FoldsToItself(std::string_view name) {
    for (const char c : name) {
        if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Components as CheckShape compares them: as they are, or as a file system that folds case
// sees them. A sort compares each name many times, and holding every folded name would cost
// what comparing in place saves: the last two folded are kept instead, by the component they
// fold, since one side of a sort's comparisons is the same entry many times over.
class ComparedNames {
public:
    explicit ComparedNames(bool foldCase) : foldCase_(foldCase) {}

    [[nodiscard]] int Compare(std::string_view a, std::string_view b) {
        // Names alike fold alike: the folders that many entries share are not folded for each.
        if (foldCase_ && a != b && !(FoldsToItself(a) && FoldsToItself(b))) {
            const Folded& left = Fold(a, b);
            const Folded& right = Fold(b, a);
            return std::string_view(left.name).compare(right.name);
        }
        return a.compare(b);
    }

    // The order of two planned names' paths as sequences of components, a shorter one before
    // those it begins.
    [[nodiscard]] int ComparePaths(std::string_view a, std::string_view b) {
        ComponentWalk left(a);
        ComponentWalk right(b);
        std::string_view x;
        std::string_view y;
        for (;;) {
            const bool moreLeft = left.Next(x);
            const bool moreRight = right.Next(y);
            if (!moreLeft || !moreRight) return moreLeft ? 1 : moreRight ? -1 : 0;
            if (const int order = Compare(x, y); order != 0) return order;
        }
    }

    // How many leading components the two planned names' paths have in common.
    [[nodiscard]] std::size_t CommonDepth(std::string_view a, std::string_view b) {
        ComponentWalk left(a);
        ComponentWalk right(b);
        std::string_view x;
        std::string_view y;
        std::size_t k = 0;
        while (left.Next(x) && right.Next(y) && Compare(x, y) == 0)
            ++k;
        return k;
    }

    // The path of the first `depth` components of a planned name, as compared.
    [[nodiscard]] std::string PathOf(std::string_view name, std::size_t depth) {
        std::string path;
        ComponentWalk walk(name);
        std::string_view component;
        for (std::size_t k = 0; k < depth && walk.Next(component); ++k) {
            if (k > 0) path += '/';
            if (foldCase_) {
                std::string folded;
                FoldCase(component, folded);
                path += folded;
            } else {
                path += component;
            }
        }
        return path;
    }

private:
    struct Folded {
        std::string_view of;  // the component, where it lies in its entry's name
        std::string name;
    };

    // The folded form of `component`, in a place that does not hold `other`'s.
    const Folded& Fold(std::string_view component, std::string_view other) {
        for (Folded& held : folded_) {
            if (SamePlace(held.of, component)) return held;
        }
        Folded& place = SamePlace(folded_[0].of, other) ? folded_[1] : folded_[0];
        FoldCase(component, place.name);
        place.of = component;
        return place;
    }

    static bool SamePlace(std::string_view a, std::string_view b) {
        return a.data() == b.data() && a.size() == b.size();
    }

    bool foldCase_;
    Folded folded_[2];
};

// The refusal CheckShape finds first: at which entry (by its place in the archive), at which
// depth of its path, and whether it is a file's path taken twice or a path both a file and a
// folder.
struct Clash {
    std::size_t entry = SIZE_MAX;
    std::size_t depth = 0;
    bool twice = false;
};

// One path among those the entries take, with what decides its clash: the entries that take it
// (as their own path or a folder above) are grouped as the archive's first and the rest, and
// the files whose own path it is likewise. Entries are added in any order.
template <typename Index>
struct PathTakers {
    static constexpr Index kNone = std::numeric_limits<Index>::max();
    Index first = kNone;
    Index second = kNone;
    Index firstFile = kNone;
    Index secondFile = kNone;

    static void Add(Index entry, Index& lowest, Index& next) {
        if (entry < lowest) {
            next = lowest;
            lowest = entry;
        } else if (entry < next) {
            next = entry;
        }
    }

    // The clash at this path of the entry that meets it first in the archive's order, where an
    // earlier entry took it already. The first to take a path makes it a file (its own path,
    // and a file) or a folder: after a file, any other entry clashes (a second file twice, else
    // both); after a folder, only a file of this path does (both).
    void Settle(std::size_t depth, Clash& found) const {
        Clash here{SIZE_MAX, depth, false};
        if (firstFile != kNone && firstFile == first) {
            if (second == kNone) return;
            here.entry = second;
            here.twice = second == secondFile;
        } else if (firstFile != kNone) {
            here.entry = firstFile;
        } else {
            return;
        }
        // The archive's order decides, then the depth at which the walk along the entry's
        // path meets the clash first.
        if (here.entry < found.entry || (here.entry == found.entry && depth < found.depth)) {
            found = here;
        }
    }
};

// Every path is a file or a folder, never both, and a file only once: "a" and "a/b" cannot
// both be written, in either order, nor "a" and "a/". With foldCase, paths that differ only in
// case are one path, as a file system that folds case sees them. The refusal is the one a walk
// of the entries in the archive's order meets first, each entry's path from the top.
//
// No path is held as a string, nor a node per path: the entries are sorted by their paths, so
// that those that take a path, as their own or a folder above it, are neighbours, and one
// sweep keeps the paths of the entry at hand, from the top, with who took each.
template <typename Index>
Outcome CheckShapeAs(const ExtractionPlan& plan, bool foldCase, package::Failure& failure) {
    const std::vector<PlannedEntry>& entries = plan.entries;
    std::vector<Index> order;
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].depth != 0) order.push_back(static_cast<Index>(i));
    }
    ComparedNames names(foldCase);
    std::sort(order.begin(), order.end(), [&](Index a, Index b) {
        const int byPath = names.ComparePaths(entries[a].entry->name, entries[b].entry->name);
        return byPath != 0 ? byPath < 0 : a < b;
    });

    Clash found;
    std::vector<PathTakers<Index>> open;  // open[k]: the path of the first k + 1 components
    std::string_view previous;
    for (const Index i : order) {
        const std::string_view path = entries[i].entry->name;
        const std::size_t common = names.CommonDepth(previous, path);
        while (open.size() > common) {
            open.back().Settle(open.size(), found);
            open.pop_back();
        }
        open.resize(entries[i].depth);
        for (PathTakers<Index>& takers : open)
            PathTakers<Index>::Add(i, takers.first, takers.second);
        if (entries[i].entry->type == EntryType::kFile) {
            PathTakers<Index>::Add(i, open.back().firstFile, open.back().secondFile);
        }
        previous = path;
    }
    while (!open.empty()) {
        open.back().Settle(open.size(), found);
        open.pop_back();
    }
    if (found.entry == SIZE_MAX) return Outcome::Ok;

    const PlannedEntry& planned = entries[found.entry];
    if (found.twice) return Refuse(*planned.entry, "the archive holds this name twice", failure);
    std::string why(1, '"');
    why += text::PrintableText(names.PathOf(planned.entry->name, found.depth));
    why += "\" is both a file and a folder in the archive";
    return Refuse(*planned.entry, std::move(why), failure);
}

Outcome CheckShape(const ExtractionPlan& plan, bool foldCase, package::Failure& failure) {
    // Entry numbers of 32 bits halve the sort's index; a listing past them takes full ones.
    if (plan.entries.size() < std::numeric_limits<std::uint32_t>::max()) {
        return CheckShapeAs<std::uint32_t>(plan, foldCase, failure);
    }
    return CheckShapeAs<std::size_t>(plan, foldCase, failure);
}

}  // namespace

PathComponents::PathComponents(std::string_view name) {
    ComponentWalk walk(name);
    for (std::string_view component; walk.Next(component);)
        parts_.push_back(component);
}

Outcome Refuse(const EntryInfo& entry, std::string why, package::Failure& failure) {
    failure.entry = PrintableName(entry);
    failure.reason = std::move(why);
    return Outcome::UnsafeEntry;
}

Outcome PlanExtraction(const std::vector<EntryInfo>& entries, ExtractionPlan& plan,
                       package::Failure& failure, const std::vector<bool>* chosen) {
    plan = {};
    std::size_t planned = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (chosen == nullptr || (*chosen)[i]) ++planned;
    }
    plan.entries.reserve(planned);
    bool foldsToItself = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (chosen != nullptr && !(*chosen)[i]) continue;
        std::size_t depth = 0;
        if (Outcome result = CheckEntry(entries[i], depth, failure); result != Outcome::Ok) {
            return result;
        }
        plan.entries.push_back({&entries[i], depth});
        // A slash and a dot fold to themselves: the name does where each component does.
        foldsToItself = foldsToItself && FoldsToItself(entries[i].name);
    }
    if (Outcome result = CheckShape(plan, false, failure); result != Outcome::Ok) return result;
    // Where folding changes no name, the paths folded are the paths as they are, just checked.
    if (foldsToItself) return Outcome::Ok;
    plan.caseClash.outcome = CheckShape(plan, true, plan.caseClash.failure);
    return Outcome::Ok;
}

std::string FoldedCase(std::string_view name) {
    std::string folded;
    FoldCase(name, folded);
    return folded;
}

Outcome CheckNameLengths(const ExtractionPlan& plan, long limit, package::Failure& failure) {
    for (const PlannedEntry& planned : plan.entries) {
        ComponentWalk walk(planned.entry->name);
        for (std::string_view component; walk.Next(component);) {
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
