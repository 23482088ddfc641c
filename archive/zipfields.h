#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The ZIP format's own records and fields, as the readers of an archive's structure (its end
// record, central directory and local headers) take them apart.
namespace quarn::archive::zip {

inline constexpr std::size_t kMaxCommentSize = 0xFFFF;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kDirectoryRecordSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::uint16_t kUtf8NameFlag = 0x0800;
inline constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
// The flags both headers of an entry must agree on: bit 0, the entry is encrypted, bit 6, with
// strong encryption, and bit 11, the name is UTF-8. The others (the data descriptor, the deflate
// level's hint) writers set in one header only, and careful readers do not mind.
inline constexpr std::uint16_t kAgreedFlags = 0x0841;
// Bit 0, the entry is encrypted, and bit 6, with strong encryption.
inline constexpr std::uint16_t kEncryptionFlags = 0x0041;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
inline constexpr std::uint16_t kTimestampExtraId = 0x5455;
inline constexpr std::uint16_t kOldUnixExtraId = 0x5855;
inline constexpr std::uint16_t kAesExtraId = 0x9901;
// A 32-bit field whose value is in the ZIP64 extra field.
inline constexpr std::uint32_t kInExtra = 0xFFFFFFFF;
// The host system in the high byte of "version made by".
inline constexpr unsigned kMadeOnUnix = 3;
inline constexpr std::uint32_t kDosFolderAttribute = 0x10;

inline constexpr char kEndSignature[] = "PK\x05\x06";
inline constexpr char kZip64LocatorSignature[] = "PK\x06\x07";
inline constexpr char kZip64EndSignature[] = "PK\x06\x06";
inline constexpr char kDirectorySignature[] = "PK\x01\x02";
inline constexpr char kLocalSignature[] = "PK\x03\x04";
inline constexpr char kDescriptorSignature[] = "PK\x07\x08";

std::uint16_t Le16(std::string_view bytes, std::size_t at);
std::uint32_t Le32(std::string_view bytes, std::size_t at);
std::uint64_t Le64(std::string_view bytes, std::size_t at);
bool HasSignature(std::string_view bytes, std::size_t at, const char* signature);

// The data of the first extra field with this id, if the extra block holds one whole.
std::optional<std::string_view> ExtraField(std::string_view extra, std::uint16_t id);

// Whether an extra block is all whole fields, as libarchive reads both headers' blocks: a field
// that runs past the block's end (Python's zipfile refuses that too, in the central directory),
// a block of fewer than 4 bytes that are not all zeros, an extended timestamp of no bytes or an
// AES field too short for its version and strength. bsdtar refuses such an archive, and a length
// that claims more than the block holds is a length that was changed.
bool ExtraFieldsWhole(std::string_view extra);

// The modification time a header's extra fields give in Unix time (the extended timestamp, or
// the old Info-ZIP Unix field; the last one standing), which readers take over the MS-DOS time.
std::optional<std::int64_t> ExtraUnixTime(std::string_view extra);

// The sizes and offset a header gives, with those it marks as too large for their fields taken
// from its ZIP64 extra field, in the order the format lays them out there.
struct HeaderSizes {
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t localOffset = 0;
};

// False when the header marks a field as kept in a ZIP64 extra field that is missing or short.
bool ResolveZip64(std::string_view extra, HeaderSizes& sizes, bool withOffset);

// The name a header means: the name field, unless a Unicode Path extra field stands for it. That
// field counts only while its CRC-32 still matches the name field beside it; a tool that renamed
// the entry without knowing the field left it stale.
std::string MeantName(std::string_view name, std::string_view extra);

}  // namespace quarn::archive::zip
