#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entrylist.h"
#include "package/outcome.h"

namespace quarn::archive {

// An entry's path below the directory, one component each ("a//b/./c/" is a, b, c; the
// directory itself has none), as views into the entry's name. Made from the name when wanted:
// the plan holds no components of its own for every entry.
class PathComponents {
public:
    PathComponents() = default;
    explicit PathComponents(std::string_view name);

    std::size_t size() const { return parts_.size(); }
    bool empty() const { return parts_.empty(); }
    std::string_view operator[](std::size_t i) const { return parts_[i]; }
    std::string_view back() const { return parts_.back(); }
    auto begin() const { return parts_.begin(); }
    auto end() const { return parts_.end(); }

private:
    std::vector<std::string_view> parts_;
};

// Where one entry goes: held for every entry at once, so its path is told by its name.
struct PlannedEntry {
    const EntryInfo* entry = nullptr;
    std::size_t depth = 0;  // how many components its path has
};

// What an archive's extraction is to write, decided from its entries alone: no file system is
// asked anything, so whatever can refuse an archive from its listing refuses it before anything
// is written, and the decision can be tested and fuzzed on its own.
struct ExtractionPlan {
    ExtractionPlan() = default;
    ExtractionPlan(ExtractionPlan&&) = default;
    ExtractionPlan& operator=(ExtractionPlan&&) = default;
    ExtractionPlan(const ExtractionPlan&) = delete;
    ExtractionPlan& operator=(const ExtractionPlan&) = delete;

    // The path of a planned entry, looking into its name.
    static PathComponents ComponentsOf(const PlannedEntry& planned) {
        return PathComponents(planned.entry->name);
    }

    std::vector<PlannedEntry> entries;  // in the archive's order, which is the reading order
    // Paths that differ only in case are one path where the directory's file system folds case:
    // the refusal that then stands, and none where it keeps case. The file system is asked only
    // when there is such a clash.
    Result caseClash;
};

// The plan for `entries`, which must outlive it; a refusal (with failure naming the entry) for
// an entry that is not a file or a folder, is encrypted, has no name, a NUL byte in its name, an
// absolute name or a "..", or a path that another entry also takes or that is a file and a
// folder at once. With `chosen` (one flag per entry), only the entries chosen are planned, and
// only they can refuse: what is not written cannot leave the directory.
Outcome PlanExtraction(const std::vector<EntryInfo>& entries, ExtractionPlan& plan,
                       package::Failure& failure, const std::vector<bool>* chosen = nullptr);

// The refusal of an unsafe entry, for `why`.
Outcome Refuse(const EntryInfo& entry, std::string why, package::Failure& failure);

// A name as the plan compares it where the directory's file system folds case.
std::string FoldedCase(std::string_view name);

// The refusal for a name whose part is longer than the `limit` bytes the file system takes.
Outcome CheckNameLengths(const ExtractionPlan& plan, long limit, package::Failure& failure);

}  // namespace quarn::archive
