#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entrylist.h"
#include "package/outcome.h"

namespace quarn::archive {

// Where one component of a path lies in its entry's name.
struct NamePart {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// An entry's path below the directory, one component each ("a//b/./c/" is a, b, c; the
// directory itself has none), as views into the entry's name.
class PathComponents {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        Iterator() = default;
        Iterator(const PathComponents* path, std::size_t index) : path_(path), index_(index) {}
        std::string_view operator*() const { return (*path_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        const PathComponents* path_ = nullptr;
        std::size_t index_ = 0;
    };

    PathComponents() = default;
    PathComponents(const char* name, const NamePart* parts, std::size_t count)
        : name_(name), parts_(parts), count_(count) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t i) const {
        return {name_ + parts_[i].offset, parts_[i].size};
    }
    std::string_view back() const { return (*this)[count_ - 1]; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, count_}; }

private:
    const char* name_ = nullptr;
    const NamePart* parts_ = nullptr;
    std::size_t count_ = 0;
};

// Where one entry goes. Held for every entry at once, so its path is a place in the plan's
// one block of parts rather than views of its own (16 bytes an entry, not 56).
struct PlannedEntry {
    static constexpr std::size_t kMostParts = 0xFFFF;
    static constexpr std::size_t kMostFirstPart = (std::size_t{1} << 48) - 1;

    const EntryInfo* entry = nullptr;
    std::uint64_t firstPart : 48 = 0;
    // Each component takes a byte and a slash, and a name has at most 65,535 bytes in its
    // header, half as many again as UTF-8: the plan refuses a name of more components than
    // this counts, which no header can give.
    std::uint64_t partCount : 16 = 0;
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
    PathComponents ComponentsOf(const PlannedEntry& planned) const {
        return {planned.entry->name.data(), parts.data() + planned.firstPart, planned.partCount};
    }

    std::vector<PlannedEntry> entries;  // in the archive's order, which is the reading order
    // Paths that differ only in case are one path where the directory's file system folds case:
    // the refusal that then stands, and none where it keeps case. The file system is asked only
    // when there is such a clash.
    Result caseClash;
    // Every entry's components, one entry after another: one block for the whole archive
    // rather than a list of strings per entry.
    std::vector<NamePart> parts;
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
