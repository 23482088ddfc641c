#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/randomaccesssource.h"
#include "package/secret.h"

namespace quarn::archive {

// Reads the archive through a window, so that walking a directory of many small records costs
// few reads of the package.
class WindowReader {
public:
    explicit WindowReader(package::RandomAccessSource& source) : source_(source) {}

    // Exactly count bytes at offset into out; false when the archive ends first or the package
    // cannot be read (readFailed()).
    [[nodiscard]] bool Read(std::uint64_t offset, std::size_t count, std::string& out);
    bool readFailed() const { return readFailed_; }

private:
    static constexpr std::size_t kWindow = 64 * 1024;
    // After a jump (to an entry's local header, as a rule) a window this small: the entry's data
    // behind it is not read, nor decrypted, for nothing.
    static constexpr std::size_t kGlance = 4 * 1024;

    bool Fill(std::uint64_t at, std::size_t size);

    package::RandomAccessSource& source_;
    // A window at a local header holds the entry's data too, which is the keys in the clear.
    std::vector<char, WipingAllocator<char>> window_;
    std::uint64_t start_ = 0;
    bool readFailed_ = false;
};

}  // namespace quarn::archive
