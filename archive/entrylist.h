#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/decryptedview.h"
#include "package/outcome.h"

namespace quarn::archive {

enum class EntryType { kFile, kDirectory, kSymbolicLink, kHardLink, kOther };

// How an entry's name was understood: UTF-8 (flagged or valid as such), CP936 (not valid UTF-8
// but valid CP936, as Chinese Windows writes names), or neither, kept as its bytes.
enum class NameEncoding { kUtf8, kCp936, kBytes };

struct EntryInfo {
    std::string name;  // UTF-8, or the raw bytes when encoding is kBytes
    NameEncoding encoding = NameEncoding::kUtf8;
    EntryType type = EntryType::kFile;
    std::uint64_t size = 0;
    bool sizeKnown = false;
    std::int64_t mtime = 0;
    bool mtimeKnown = false;
    unsigned mode = 0;  // permission bits as the archive gives them, set-id bits included
    bool encrypted = false;
    // Declared empty and packed with LZMA: libarchive cannot decode the stream of nothing that
    // Python's zipfile writes (with an end marker), and there is nothing to verify in it.
    bool emptyLzma = false;
};

// Every entry's header, read from the central directory and the local headers only.
Result ListEntries(package::DecryptedView& view, std::vector<EntryInfo>& entries);

bool IsValidUtf8(std::string_view text);
// The UTF-8 sequence at `at`: its length, with its code point in `code`; 0 where the bytes
// there are not UTF-8 (overlong forms, surrogates and code points past Unicode included).
std::size_t NextCodePoint(std::string_view text, std::size_t at, std::uint32_t& code);

// Code points a terminal acts on rather than shows: C1 controls (U+0085 ends a line, U+009B
// starts a control sequence on xterm) and the marks that reorder bidirectional text (U+202E
// would show "gpj.exe" for "exe.jpg").
bool IsInvisibleControl(std::uint32_t code);

// Text as it may be shown on one line of a terminal: control characters, backslashes and bytes
// that are not UTF-8 come out as escapes (\n, \\, \xHH), C1 controls and bidirectional
// overrides as \uXXXX, so no name can forge another line or disguise itself.
std::string PrintableText(std::string_view text);
// The entry's name, printable as above.
std::string PrintableName(const EntryInfo& entry);

}  // namespace quarn::archive
