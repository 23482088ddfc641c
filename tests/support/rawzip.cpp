/*
 * Builds a ZIP archive in memory from a table of entries, without checking that they make sense
 * together. RawZip makes one pass over the entries, appending each local header and its data to
 * the archive while collecting the matching central directory records aside. The directory then
 * follows the last entry, and the end records come after it, since they need its final offset and
 * size. The Put helpers write every number, and the shorthand makers at the end only fill in
 * RawEntry values.
 */
#include "tests/support/rawzip.h"

#include <sys/stat.h>

#include <cstdint>
#include <utility>

namespace quarn::testsupport {
namespace {

// The upper byte, 3, names Unix as the maker's system; it tells readers to look for a mode in the
// upper half of the external attributes.
constexpr std::uint16_t kMadeOnUnix = 3 << 8 | 20;
constexpr std::uint16_t kNeeded = 20;
constexpr std::uint16_t kNeededZip64 = 45;
constexpr std::uint16_t kUtf8Flag = 1 << 11;
constexpr std::uint16_t kDescriptorFlag = 1 << 3;
constexpr std::uint32_t kDosDirectory = 0x10;
// Fixed stamps keep the output the same from run to run. The hour starts at bit 11 and the minute
// at bit 5, so 10:30 is 0x53C0; the date counts years from 1980.
constexpr std::uint16_t kDosTime = (10 << 11) | (30 << 5);                // 10:30:00
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (5 << 5) | 17;  // 2024-05-17

// The CRC-32 that ZIP uses, bit by bit without a table. The subtraction turns the low bit into a
// mask of all ones or all zeros, so the polynomial is applied only when that bit is set. Empty
// data gives 0.
std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// ZIP numbers are little-endian: 0x0304 is written as 04 03. Bits above the lowest 16 are dropped.
void Put16(std::string& out, std::uint64_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}
void Put32(std::string& out, std::uint64_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16 & 0xFFFF);
}
void Put64(std::string& out, std::uint64_t value) {
    Put32(out, value & 0xFFFFFFFF);
    Put32(out, value >> 32);
}

}  // namespace

std::string RawZip(const std::vector<RawEntry>& entries, const RawZipShape& shape) {
    std::string archive;
    std::string directory;
    for (const RawEntry& entry : entries) {
        const std::string& localName = entry.localName ? *entry.localName : entry.name;
        const std::string& localExtra = entry.localExtra ? *entry.localExtra : entry.extra;
        const std::uint32_t crc = Crc32(entry.data);
        const std::uint16_t method = entry.deflated ? 8 : 0;
        // Only the declared size changes; the CRC-32 and the compressed size still describe the
        // real data.
        const std::uint32_t declared =
            entry.declaredSize.value_or(static_cast<std::uint32_t>(entry.data.size()));
        std::string stored = entry.data;
        if (entry.deflated) {
            stored.assign(1, '\x01');  // the final block, not compressed
            // A stored block gives its length and then the complement of it. Five data bytes
            // become 01 05 00 FA FF and the data, 10 bytes in all, which is the compressed size
            // the headers carry.
            Put16(stored, entry.data.size());
            Put16(stored, ~entry.data.size() & 0xFFFF);
            stored += entry.data;
        }
        const std::uint16_t flags = entry.utf8 ? kUtf8Flag : 0;
        const std::uint16_t streamed = entry.descriptor ? kDescriptorFlag : 0;
        // Taken before the local header is appended, because the directory record must point at
        // that header's signature.
        const std::uint64_t offset = archive.size();
        archive += "PK\3\4";
        Put16(archive, kNeeded);
        Put16(archive, flags | streamed | entry.localFlags);
        Put16(archive, method);
        Put16(archive, kDosTime);
        Put16(archive, kDosDate);
        Put32(archive, entry.descriptor ? 0 : crc);
        Put32(archive, entry.descriptor ? 0 : stored.size());
        Put32(archive, entry.descriptor ? 0 : declared);
        Put16(archive, localName.size());
        Put16(archive, localExtra.size());
        archive += localName;
        archive += localExtra;
        archive += stored;
        if (entry.descriptor) {
            archive += "PK\7\x08";
            Put32(archive, crc);
            Put32(archive, stored.size());
            Put32(archive, declared);
        }

        std::uint32_t attributes = entry.unixMode << 16;
        // The type has to be compared under the whole mask: a block device and a socket also
        // contain the bit of S_IFDIR. A folder of mode 0700 ends up as 0x41C00010.
        if ((entry.unixMode & S_IFMT) == S_IFDIR) attributes |= kDosDirectory;
        directory += "PK\1\2";
        Put16(directory, kMadeOnUnix);
        Put16(directory, kNeeded);
        // The descriptor bit is not set here; a caller who wants it in the directory too puts it
        // in centralFlags. The record holds the CRC-32 and sizes even when the local header leaves
        // them as zeros.
        Put16(directory, flags | entry.centralFlags);
        Put16(directory, method);
        Put16(directory, kDosTime);
        Put16(directory, kDosDate);
        Put32(directory, crc);
        Put32(directory, stored.size());
        Put32(directory, declared);
        Put16(directory, entry.name.size());
        Put16(directory, entry.extra.size());
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, attributes);
        Put32(directory, offset);
        directory += entry.name;
        directory += entry.extra;
    }
    const std::uint64_t directoryAt = archive.size();
    archive += directory;
    if (shape.zip64End) {
        const std::uint64_t recordAt = archive.size();
        archive += "PK\6\6";
        // Two 2-byte fields, two of 4 bytes and four of 8 make 44; the signature and this size
        // itself do not count.
        Put64(archive, 44);  // the size of the rest of the record
        Put16(archive, kMadeOnUnix);
        Put16(archive, kNeededZip64);
        Put32(archive, 0);
        Put32(archive, 0);
        Put64(archive, entries.size());
        Put64(archive, entries.size());
        Put64(archive, directory.size());
        Put64(archive, directoryAt);
        // The locator must stand directly before the classic end record, since readers look for it
        // there; it leads them back to recordAt.
        archive += "PK\6\7";
        Put32(archive, 0);
        Put64(archive, recordAt);
        Put32(archive, 1);
    }
    const bool deferDisks = shape.zip64End && shape.allDeferred;
    archive += "PK\5\6";
    Put16(archive, deferDisks ? 0xFFFF : 0);
    Put16(archive, deferDisks ? 0xFFFF : 0);
    // 0xFFFF and 0xFFFFFFFF tell a reader to take the real values from the ZIP64 record.
    Put16(archive, shape.zip64End ? 0xFFFF : entries.size());
    Put16(archive, shape.zip64End ? 0xFFFF : entries.size());
    Put32(archive, shape.zip64End ? 0xFFFFFFFF : directory.size());
    Put32(archive, shape.zip64End ? 0xFFFFFFFF : directoryAt);
    // The comment length stays zero even when shape.after holds bytes, so these trail the archive
    // undeclared.
    Put16(archive, 0);
    return archive + shape.after;
}

std::string UnicodePathExtra(const std::string& utf8Name, const std::string& crcOf) {
    std::string field;
    Put16(field, 0x7075);
    // The 5 covers the version byte and the CRC-32. A name of two bytes gives a length of 7 and a
    // field of 11 bytes with its own header.
    Put16(field, 5 + utf8Name.size());
    field += '\1';
    Put32(field, Crc32(crcOf));
    return field + utf8Name;
}

RawEntry RawFile(std::string name, std::string data, unsigned permissions) {
    RawEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.unixMode = S_IFREG | permissions;
    return entry;
}

// The name is used as given, so a trailing slash is up to the caller.
RawEntry RawFolder(std::string name, unsigned permissions) {
    return RawSpecial(std::move(name), S_IFDIR, {}, permissions);
}

RawEntry RawSpecial(std::string name, unsigned type, std::string data, unsigned permissions) {
    RawEntry entry = RawFile(std::move(name), std::move(data));
    entry.unixMode = type | permissions;
    return entry;
}

}  // namespace quarn::testsupport
