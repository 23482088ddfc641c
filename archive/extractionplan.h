#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entrylist.h"
#include "package/outcome.h"

namespace quarn::archive {

// Where one entry goes: its path below the directory, one component each ("a//b/./c/" is a, b,
// c; the directory itself has none). The components are views into the entry's name, kept by
// the plan that holds this.
struct PlannedEntry {
    const EntryInfo* entry = nullptr;
    std::span<const std::string_view> components;
};

// What an archive's extraction is to write, decided from its entries alone: no file system is
// asked anything, so whatever can refuse an archive from its listing refuses it before anything
// is written, and the decision can be tested and fuzzed on its own.
struct ExtractionPlan {
    ExtractionPlan() = default;
    // Moved, it keeps its components where they are; a copy would still look into the original.
    ExtractionPlan(ExtractionPlan&&) = default;
    ExtractionPlan& operator=(ExtractionPlan&&) = default;
    ExtractionPlan(const ExtractionPlan&) = delete;
    ExtractionPlan& operator=(const ExtractionPlan&) = delete;

    std::vector<PlannedEntry> entries;  // in the archive's order, which is the reading order
    // Paths that differ only in case are one path where the directory's file system folds case:
    // the refusal that then stands, and none where it keeps case. The file system is asked only
    // when there is such a clash.
    Result caseClash;
    // Every entry's components, one entry after another: one block for the whole archive
    // rather than a list of strings per entry.
    std::vector<std::string_view> components;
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
