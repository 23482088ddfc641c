#include "archive/windowreader.h"

#include <algorithm>

namespace quarn::archive {

bool WindowReader::Read(std::uint64_t offset, std::size_t count, std::string& out) {
    out.clear();
    if (offset > source_.size() || count > source_.size() - offset) return false;
    if (count == 0) return true;
    if (offset < start_ ||
        count > window_.size() - std::min<std::uint64_t>(offset - start_, window_.size())) {
        // A read that goes on from the window, or runs past its end, takes the next window from
        // where it starts: a record that straddles the old window's end is then whole in the
        // new one, and reading it again (as the directory's walk reads each record it peeked
        // at) costs nothing. A window after a jump is small.
        const bool onwards =
            !window_.empty() && offset >= start_ && offset <= start_ + window_.size();
        if (!Fill(offset, std::max(count, onwards ? kWindow : kGlance))) return false;
        if (window_.size() < count) return false;
    }
    const std::size_t from = static_cast<std::size_t>(offset - start_);
    out.assign(window_.data() + from, count);
    return true;
}

bool WindowReader::Fill(std::uint64_t at, std::size_t size) {
    window_.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(size, source_.size() - std::min(at, source_.size()))));
    if (window_.empty()) return false;
    std::int64_t got =
        source_.ReadAt(at, reinterpret_cast<unsigned char*>(window_.data()), window_.size());
    if (got <= 0) {
        readFailed_ = got < 0;
        window_.clear();
        return false;
    }
    window_.resize(static_cast<std::size_t>(got));
    start_ = at;
    return true;
}

}  // namespace quarn::archive
