/*
 * Finds the first entry in a ZIP central directory whose stored Unix mode is a FIFO, device or
 * socket. FindSpecialEntry runs a single scan: the end record is searched for in the archive's
 * tail, it or its ZIP64 counterpart gives the directory's place and entry count, and the headers
 * are then walked through a buffered window. Bytes come in through one bounds-checked Read, which
 * records a package failure. A malformed structure just ends the scan with DECRYPT_OK and nothing
 * found.
 */
#include "archive/storedtypes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "package/resultcodes.h"

namespace quarn::archive {
namespace {

constexpr std::size_t kEndRecord = 22;  // end of central directory, without its comment
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;
constexpr std::size_t kCentralRecord = 46;  // a central directory header, without its names
constexpr std::size_t kReadSize = 256 * 1024;
constexpr unsigned kUnixHost = 3;

// Starts at the last byte because the format is little-endian: 34 12 gives 0x12 first, then 0x1200
// | 0x34 = 0x1234. At most 8 bytes fit the result.
std::uint64_t Le(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Expects a mode already masked with S_IFMT. The types are values, not separate bits (S_IFBLK
// shares bits with S_IFDIR), so they are compared whole.
bool IsSpecial(unsigned type) {
    return type == S_IFIFO || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK;
}

// Serves one Run: result_ is not reset between runs, and the view and failure are held by
// reference.
class CentralDirectoryScan {
public:
    CentralDirectoryScan(package::DecryptedView& view, package::Failure& failure)
        : view_(view), failure_(failure) {}

    int Run(SpecialEntry& special);

private:
    // Reads count bytes at offset into out; false when there are not as many (found_ stays
    // false) or the package failed (result_ says why).
    bool Read(std::uint64_t offset, std::size_t count, std::vector<unsigned char>& out);
    bool Locate(std::uint64_t& start, std::uint64_t& size, std::uint64_t& entries);
    bool LocateZip64(std::uint64_t endRecord, std::uint64_t& start, std::uint64_t& size,
                     std::uint64_t& entries);
    int Scan(std::uint64_t start, std::uint64_t size, std::uint64_t entries, SpecialEntry& special);

    package::DecryptedView& view_;
    package::Failure& failure_;
    int result_ = DECRYPT_OK;
};

bool CentralDirectoryScan::Read(std::uint64_t offset, std::size_t count,
                                std::vector<unsigned char>& out) {
    out.resize(count);
    // The offset is tested first so that the subtraction cannot wrap.
    if (offset > view_.size() || view_.size() - offset < count) return false;
    std::int64_t got = view_.ReadAt(offset, out.data(), count);
    if (got < 0) {
        result_ = view_.readResult();
        failure_ = view_.failure();
        return false;
    }
    // A short read counts as missing bytes, not as a failure, so result_ is left alone.
    return static_cast<std::size_t>(got) == count;
}

// The end record closest to the end whose comment reaches exactly to the end, else the last one.
bool CentralDirectoryScan::Locate(std::uint64_t& start, std::uint64_t& size,
                                  std::uint64_t& entries) {
    const std::uint64_t total = view_.size();
    if (total < kEndRecord) return false;
    // A comment is at most 65535 bytes, so an end record that reaches the end of the archive
    // starts within the last 22 + 65535 = 65557 bytes.
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(total, kEndRecord + kMaxComment));
    std::vector<unsigned char> tail;
    if (!Read(total - tailSize, tailSize, tail)) return false;
    // tailSize stands for "none found"; no record can start there.
    std::size_t found = tailSize;
    // The decrement happens in the condition, so the first position tried is tailSize - 22, the
    // last where a whole record fits, and the final one is 0.
    for (std::size_t at = tailSize - kEndRecord + 1; at-- > 0;) {
        if (std::memcmp(&tail[at], "PK\5\6", 4) != 0) continue;
        if (found == tailSize) found = at;
        if (at + kEndRecord + Le(&tail[at + 20], 2) == tailSize) {
            found = at;
            break;
        }
    }
    if (found == tailSize) return false;
    const unsigned char* end = &tail[found];
    const std::uint64_t endRecord = total - tailSize + found;
    entries = Le(end + 10, 2);
    size = Le(end + 12, 4);
    start = Le(end + 16, 4);
    // One field at its maximum is enough to take all three values from the ZIP64 record.
    if (entries == 0xFFFF || size == 0xFFFFFFFF || start == 0xFFFFFFFF) {
        return LocateZip64(endRecord, start, size, entries);
    }
    // Measured back from the end record, so data before the archive (a self-extractor) does not
    // move it.
    if (size > endRecord) return false;
    // With the end record at 1000 and a size of 200 the directory starts at 800, whatever offset
    // the record states.
    start = endRecord - size;
    return true;
}

bool CentralDirectoryScan::LocateZip64(std::uint64_t endRecord, std::uint64_t& start,
                                       std::uint64_t& size, std::uint64_t& entries) {
    std::vector<unsigned char> locator;
    // The locator sits directly before the end record; its bytes 8 to 15 hold the offset of the
    // ZIP64 end record.
    if (endRecord < kZip64Locator || !Read(endRecord - kZip64Locator, kZip64Locator, locator) ||
        std::memcmp(locator.data(), "PK\6\7", 4) != 0) {
        return false;
    }
    const std::uint64_t recordAt = Le(&locator[8], 8);
    std::vector<unsigned char> record;
    if (!Read(recordAt, kZip64EndRecord, record) || std::memcmp(record.data(), "PK\6\6", 4) != 0) {
        return false;
    }
    entries = Le(&record[32], 8);
    size = Le(&record[40], 8);
    if (size > recordAt) return false;
    start = recordAt - size;
    return true;
}

int CentralDirectoryScan::Scan(std::uint64_t start, std::uint64_t size, std::uint64_t entries,
                               SpecialEntry& special) {
    std::vector<unsigned char> window;
    std::uint64_t windowAt = 0;
    std::uint64_t at = start;
    // Cannot wrap: start was computed as a record's position less size, so this is that position
    // again.
    const std::uint64_t end = start + size;
    // The bytes [offset, offset + count) of the directory, read a window at a time.
    auto bytes = [&](std::uint64_t offset, std::size_t count) -> const unsigned char* {
        if (offset + count > end) return nullptr;
        if (window.empty() || offset < windowAt || offset + count > windowAt + window.size()) {
            // Clipped to the directory's end, yet never below count, since the check above showed
            // that count bytes remain.
            std::size_t length = static_cast<std::size_t>(
                std::min<std::uint64_t>(end - offset, std::max(kReadSize, count)));
            windowAt = offset;
            if (!Read(offset, length, window)) {
                // Read sizes its output before it can fail, so a window left as it is would pass
                // for valid bytes on the next call.
                window.clear();
                return nullptr;
            }
        }
        // The pointer holds only until a later call refills the window.
        return &window[offset - windowAt];
    };
    // An overstated count does no harm: the walk stops where the directory ends or a signature
    // does not match.
    for (std::uint64_t index = 0; index < entries; ++index) {
        const unsigned char* header = bytes(at, kCentralRecord);
        if (header == nullptr || std::memcmp(header, "PK\1\2", 4) != 0) break;
        const unsigned host = static_cast<unsigned>(Le(header + 4, 2) >> 8);
        const auto nameLength = static_cast<std::size_t>(Le(header + 28, 2));
        const std::uint64_t record =
            kCentralRecord + nameLength + Le(header + 30, 2) + Le(header + 32, 2);
        // The high half of the external attributes is the Unix mode: 0x11A40000 gives 0x11A4
        // (octal 010644), which masks to 0x1000, S_IFIFO.
        const auto type = static_cast<unsigned>(Le(header + 38, 4) >> 16) & S_IFMT;
        if (host == kUnixHost && IsSpecial(type)) {
            // May refill the window and leave header dangling, so the host, type and name length
            // were taken from it beforehand.
            const unsigned char* name = bytes(at + kCentralRecord, nameLength);
            if (name == nullptr) break;
            special.found = true;
            special.type = type;
            special.name.assign(reinterpret_cast<const char*>(name), nameLength);
            return DECRYPT_OK;
        }
        at += record;
    }
    // Still DECRYPT_OK if the walk ended normally or at a malformed header; a failure's code if
    // reading the package broke it off.
    return result_;
}

int CentralDirectoryScan::Run(SpecialEntry& special) {
    special = SpecialEntry{};
    std::uint64_t start = 0, size = 0, entries = 0;
    if (!Locate(start, size, entries)) return result_;
    return Scan(start, size, entries, special);
}

}  // namespace

int FindSpecialEntry(package::DecryptedView& view, SpecialEntry& special,
                     package::Failure& failure) {
    return CentralDirectoryScan(view, failure).Run(special);
}

}  // namespace quarn::archive
