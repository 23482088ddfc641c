/*
 * Gives each test a uniquely named directory through mkdtemp and deletes the tree on destruction.
 */
#include "tests/support/tempdir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace quarn::testsupport {

namespace {

std::string DefaultBase() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : TempDir(DefaultBase()) {}

TempDir::TempDir(const std::string& base) {
    std::string pattern = base + "/quarn-test-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable copy. On failure path_ stays empty,
    // which keeps the destructor from removing anything.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    // Taking the error code keeps remove_all from throwing for a file system error inside the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quarn::testsupport
