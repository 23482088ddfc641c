#pragma once

#include <string>
#include <string_view>

namespace quarn::fuzz {

// One folder per process, in memory where the system has it: a target runs thousands of times
// a second. Removed with all it holds when the process ends normally.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

// The harness's own files: any failure ends the run, since it says nothing of the code tested.
void WriteWhole(const std::string& path, std::string_view bytes);
bool ReadWhole(const std::string& path, std::string& bytes);

}  // namespace quarn::fuzz
