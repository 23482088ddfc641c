#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn::package {

// "QRN3" followed by four zero bytes, compared as one unit.
inline constexpr std::array<unsigned char, 8> kMagic{'Q', 'R', 'N', '3', 0, 0, 0, 0};
inline constexpr std::size_t kMagicSize = kMagic.size();
inline constexpr std::size_t kSaltSize = 8;
inline constexpr std::size_t kHeaderSize = kMagicSize + kSaltSize;
inline constexpr std::size_t kDigestSize = 16;
inline constexpr std::size_t kBlockSize = 16;

// The payload is judged in 1,024-byte chunks: the ZIP test looks at the first one and the
// padding count is taken from, and limited to, the last one.
inline constexpr std::size_t kChunkSize = 1024;

// ZIP local file header signature "PK\3\4".
inline constexpr std::array<unsigned char, 4> kZipSignature{0x50, 0x4B, 0x03, 0x04};

// Length of the final chunk of a payload cut into kChunkSize pieces from its start.
constexpr std::uint64_t FinalChunkLength(std::uint64_t payloadLength) {
    if (payloadLength == 0) return 0;
    std::uint64_t rest = payloadLength % kChunkSize;
    return rest == 0 ? kChunkSize : rest;
}

}  // namespace quarn::package
