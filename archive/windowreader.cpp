#include "archive/windowreader.h"

#include <algorithm>

namespace quarn::archive {

bool WindowReader::Read(std::uint64_t offset, std::size_t count, std::string& out) {
    out.clear();
    if (offset > source_.size() || count > source_.size() - offset) return false;
    while (out.size() < count) {
        const std::uint64_t at = offset + out.size();
        if (at < start_ || at >= start_ + window_.size()) {
            if (!Fill(at)) return false;
        }
        const std::size_t from = static_cast<std::size_t>(at - start_);
        const std::size_t take = std::min(count - out.size(), window_.size() - from);
        out.append(window_.data() + from, take);
    }
    return true;
}

bool WindowReader::Fill(std::uint64_t at) {
    const bool onwards = !window_.empty() && at == start_ + window_.size();
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
        onwards ? kWindow : kGlance, source_.size() - std::min(at, source_.size()))));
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
