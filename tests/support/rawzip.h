#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writes ZIP archives field by field, for the shapes that ordinary tools refuse to make or
// quietly repair: a FIFO's or a device's mode, a name twice, a path that is both a file and a
// folder, a local header that names another entry than the central directory, an end record in
// ZIP64 form. Entries are stored (method 0) unless they ask for deflate. Written independently of
// the code under test, and without GoogleTest, so that the fuzz seeds can use it too.
namespace quarn::testsupport {

struct RawEntry {
    std::string name;  // the bytes of the central directory's name
    std::string data;
    // Type and permission bits as Unix stores them (S_IFIFO | 0644), in the upper half of the
    // external attributes of an entry made on Unix.
    unsigned unixMode = 0100600;
    // The local header's name, when it differs from the central directory's.
    std::optional<std::string> localName;
    bool utf8 = false;  // the general purpose flag that marks the name as UTF-8
    // Method 8, the data in one stored deflate block (up to 65,535 bytes): deflate that any
    // inflater reads, without a compressor.
    bool deflated = false;
    // The size the headers declare, when it is not the data's.
    std::optional<std::uint32_t> declaredSize;
    // The central directory record's extra fields, and the local header's when they differ.
    std::string extra;
    std::optional<std::string> localExtra;
    // General purpose bits set in one header only.
    std::uint16_t localFlags = 0;
    std::uint16_t centralFlags = 0;
    // Streamed: the local header marks a data descriptor (bit 3) and leaves the CRC-32 and sizes
    // to it as zeros; the descriptor, with its signature, follows the data.
    bool descriptor = false;
};

struct RawZipShape {
    bool zip64End = false;  // the end record's counts and offsets in ZIP64 records
    // With zip64End: every field of the classic end record 0xFFFF, the disk numbers too.
    bool allDeferred = false;
    std::string after = {};  // bytes after the end record
};

std::string RawZip(const std::vector<RawEntry>& entries, const RawZipShape& shape = {});

// Shorthands for the entries of a table.
RawEntry RawFile(std::string name, std::string data, unsigned permissions = 0600);
RawEntry RawFolder(std::string name, unsigned permissions = 0700);
RawEntry RawSpecial(std::string name, unsigned type, std::string data = {},
                    unsigned permissions = 0644);

// An Info-ZIP Unicode Path extra field: `utf8Name` stands for the header's `headerName`, with
// the CRC-32 of `crcOf` (the header's name, unless the field is to be stale).
std::string UnicodePathExtra(const std::string& utf8Name, const std::string& crcOf);

}  // namespace quarn::testsupport
