#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/entrylist.h"
#include "package/outcome.h"

namespace quarn::archive {

// Where one entry goes: its path below the directory, one component each ("a//b/./c/" is a, b,
// c; the directory itself has none).
struct PlannedEntry {
    const EntryInfo* entry = nullptr;
    std::vector<std::string> components;
};

// What an archive's extraction is to write, decided from its entries alone: no file system is
// asked anything, so whatever can refuse an archive from its listing refuses it before anything
// is written, and the decision can be tested and fuzzed on its own.
struct ExtractionPlan {
    std::vector<PlannedEntry> entries;  // in the archive's order, which is the reading order
    // Paths that differ only in case are one path where the directory's file system folds case:
    // the refusal that then stands, and none where it keeps case. The file system is asked only
    // when there is such a clash.
    Result caseClash;
};

// The plan for `entries`, which must outlive it; a refusal (with failure naming the entry) for
// an entry that is not a file or a folder, is encrypted, has no name, an absolute name or a "..",
// or a path that another entry also takes or that is a file and a folder at once.
Outcome PlanExtraction(const std::vector<EntryInfo>& entries, ExtractionPlan& plan,
                       package::Failure& failure);

// The refusal of an unsafe entry, for `why`.
Outcome Refuse(const EntryInfo& entry, std::string why, package::Failure& failure);

// The refusal for a name whose part is longer than the `limit` bytes the file system takes.
Outcome CheckNameLengths(const ExtractionPlan& plan, long limit, package::Failure& failure);

}  // namespace quarn::archive
