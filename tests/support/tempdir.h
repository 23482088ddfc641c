#pragma once

#include <string>
#include <vector>

namespace quarn::testsupport {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    // Under `base` instead of $TMPDIR or /tmp.
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries, hidden ones included, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

}  // namespace quarn::testsupport
