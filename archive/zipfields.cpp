/*
 * Takes apart ZIP header fields: little-endian numbers, signatures and the extra block, a run of
 * fields that each have a 2-byte id, a 2-byte length and their data. The functions share no state.
 * ResolveZip64 and MeantName look up their field through ExtraField, while ExtraFieldsWhole and
 * ExtraUnixTime walk the whole block themselves. The number readers do not check bounds, so a
 * caller must first make sure the bytes are there.
 */
#include "archive/zipfields.h"

#include <zlib.h>

#include <cstring>

namespace quarn::archive::zip {

std::uint16_t Le16(std::string_view bytes, std::size_t at) {
    // Without the unsigned casts a byte of 0x80 or more could be sign-extended and overwrite the
    // high half.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
    // Widened before the shift, as a 16-bit value would be promoted to int and could overflow it.
    return static_cast<std::uint32_t>(Le16(bytes, at)) |
           static_cast<std::uint32_t>(Le16(bytes, at + 2)) << 16;
}

std::uint64_t Le64(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint64_t>(Le32(bytes, at)) |
           static_cast<std::uint64_t>(Le32(bytes, at + 4)) << 32;
}

bool HasSignature(std::string_view bytes, std::size_t at, const char* signature) {
    return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, signature, 4) == 0;
}

std::optional<std::string_view> ExtraField(std::string_view extra, std::uint16_t id) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::size_t length = Le16(extra, at + 2);
        // A field that overruns the block ends the search, but a match before it has already been
        // returned.
        if (at + 4 + length > extra.size()) return std::nullopt;
        if (Le16(extra, at) == id) return extra.substr(at + 4, length);
        at += 4 + length;
    }
    return std::nullopt;
}

bool ExtraFieldsWhole(std::string_view extra) {
    if (extra.size() < 4) return extra.find_first_not_of('\0') == std::string_view::npos;
    // One to three bytes left after the last field are accepted: in a 9-byte block with a 4-byte
    // field, the ninth byte is not examined.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = Le16(extra, at);
        const std::size_t length = Le16(extra, at + 2);
        at += 4;
        if (at + length > extra.size()) return false;
        if ((id == kTimestampExtraId && length == 0) || (id == kAesExtraId && length < 6))
            return false;
        at += length;
    }
    return true;
}

std::optional<std::int64_t> ExtraUnixTime(std::string_view extra) {
    std::optional<std::int64_t> time;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = Le16(extra, at);
        const std::size_t length = Le16(extra, at + 2);
        at += 4;
        // An overrunning field ends the walk; a time found earlier still stands.
        if (at + length > extra.size()) break;
        // Read as unsigned, as libarchive reads them: what bsdtar lists and extracts, and what
        // this reader has always given (a time before 1970 comes out after 2038).
        if (id == kTimestampExtraId && length >= 5 && (extra[at] & 0x01) != 0) {
            time = Le32(extra, at + 1);
        } else if (id == kOldUnixExtraId && length >= 8) {
            // This field holds the access time first and the modification time in its second four
            // bytes.
            time = Le32(extra, at + 4);
        }
        at += length;
    }
    return time;
}

bool ResolveZip64(std::string_view extra, HeaderSizes& sizes, bool withOffset) {
    const bool uncompressed = sizes.uncompressed == kInExtra;
    const bool compressed = sizes.compressed == kInExtra;
    const bool offset = withOffset && sizes.localOffset == kInExtra;
    if (!uncompressed && !compressed && !offset) return true;
    std::optional<std::string_view> field = ExtraField(extra, kZip64ExtraId);
    if (!field) return false;
    std::size_t at = 0;
    // Values are packed without gaps for unmarked fields: if only compressed and localOffset are
    // marked, they are read at 0 and 8. When the field runs short, values already taken stay
    // changed in sizes.
    auto take = [&](std::uint64_t& value) {
        if (at + 8 > field->size()) return false;
        value = Le64(*field, at);
        at += 8;
        return true;
    };
    return (!uncompressed || take(sizes.uncompressed)) && (!compressed || take(sizes.compressed)) &&
           (!offset || take(sizes.localOffset));
}

std::string MeantName(std::string_view name, std::string_view extra) {
    std::optional<std::string_view> field = ExtraField(extra, kUnicodePathExtraId);
    // Five bytes are the version, which must be 1, and the CRC-32; the name follows them.
    if (!field || field->size() < 5 || (*field)[0] != 1) return std::string(name);
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
    if (Le32(*field, 1) != crc) return std::string(name);
    return std::string(field->substr(5));
}

}  // namespace quarn::archive::zip
