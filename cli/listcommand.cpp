// quarn-cli list: the archive's entries, one per line or as JSON; nothing is written to disk.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "archive/entrylist.h"
#include "cli/archivecommands.h"
#include "cli/commands.h"
#include "cli/commandsupport.h"
#include "cli/outcomeline.h"
#include "log/text.h"
#include "package/outcome.h"

namespace quarn::cli {
namespace {

using archive::EntryInfo;
using archive::EntryType;
using archive::NameEncoding;

std::string FormatTime(const EntryInfo& entry, bool utc) {
    if (!entry.mtimeKnown) return utc ? "" : "                ";
    std::time_t time = static_cast<std::time_t>(entry.mtime);
    std::tm parts{};
    if ((utc ? ::gmtime_r(&time, &parts) : ::localtime_r(&time, &parts)) == nullptr) return "";
    char text[32];
    std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M", &parts);
    return text;
}

// Directories end in "/" whatever the archive wrote, so they stand out from files.
std::string ShownName(const EntryInfo& entry) {
    std::string name = archive::PrintableName(entry);
    if (entry.type == EntryType::kDirectory && (name.empty() || name.back() != '/')) name += '/';
    return name;
}

std::string TextLine(const EntryInfo& entry) {
    char size[24] = "?";
    if (entry.sizeKnown) std::snprintf(size, sizeof size, "%" PRIu64, entry.size);
    char line[64];
    std::snprintf(line, sizeof line, "%12s  %s  ", size, FormatTime(entry, false).c_str());
    return line + ShownName(entry) + "\n";
}

// A JSON string that parses back to exactly the name. Controls, C1 controls and bidirectional
// marks go as \u escapes, which JSON reads as the same characters, so the listing also stays
// harmless on a terminal.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        std::size_t length = text::NextCharacter(text, i, code);
        if (length == 0) {
            code = static_cast<unsigned char>(text[i]);
            length = 1;
        }
        if (code == '"') {
            out += "\\\"";
        } else if (code == '\\') {
            out += "\\\\";
        } else if (code < 0x20 || code == 0x7F || text::IsInvisibleControl(code)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

const char* EncodingWord(NameEncoding encoding) {
    switch (encoding) {
        case NameEncoding::kUtf8:
            return "utf-8";
        case NameEncoding::kCp936:
            return "cp936";
        default:
            return "bytes";
    }
}

const char* TypeWord(EntryType type) {
    switch (type) {
        case EntryType::kFile:
            return "file";
        case EntryType::kDirectory:
            return "directory";
        case EntryType::kSymbolicLink:
            return "symlink";
        case EntryType::kHardLink:
            return "hardlink";
        default:
            return "other";
    }
}

std::string Hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

// A name that is neither UTF-8 nor CP936 cannot be a JSON string: "name" shows it escaped as
// in the text listing, "name_hex" gives its bytes. Any other name is carried exactly.
std::string JsonObject(const EntryInfo& entry) {
    std::string time = FormatTime(entry, true);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", entry.mode);
    const bool exact = entry.encoding != NameEncoding::kBytes;
    std::string object =
        "{\"name\": " +
        JsonString(exact ? entry.name.view() : std::string_view(archive::PrintableName(entry)));
    if (entry.encoding == NameEncoding::kBytes)
        object += ", \"name_hex\": \"" + Hex(entry.name) + "\"";
    object += std::string(", \"encoding\": \"") + EncodingWord(entry.encoding) + "\"";
    object += std::string(", \"type\": \"") + TypeWord(entry.type) + "\"";
    object += ", \"size\": " + (entry.sizeKnown ? std::to_string(entry.size) : "null");
    object += ", \"mtime\": " + (time.empty() ? "null" : "\"" + time + "\"");
    object += std::string(", \"mode\": \"") + mode + "\"";
    object += std::string(", \"encrypted\": ") + (entry.encrypted ? "true" : "false") + "}";
    return object;
}

// Written as it is made, a buffer at a time: the text of a listing of a million entries would
// take more memory than the entries themselves.
Written WriteListing(const std::vector<EntryInfo>& entries, bool json) {
    constexpr std::size_t kBuffer = 64 * 1024;
    std::string out;
    out.reserve(kBuffer + 4096);
    if (json) out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (json) {
            out += (i == 0 ? "\n  " : ",\n  ") + JsonObject(entries[i]);
        } else {
            out += TextLine(entries[i]);
        }
        if (out.size() >= kBuffer) {
            if (Written written = WriteStandardOutput(out); written != Written::kAll)
                return written;
            out.clear();
        }
    }
    if (json) out += entries.empty() ? "]\n" : "\n]\n";
    return WriteStandardOutput(out);
}

}  // namespace

int RunList(const Arguments& arguments, SignalWatch& watch) {
    ArchiveCommand command;
    command.kind = ArchiveCommand::Kind::kList;
    // No progress: the listing reads the central directory and headers, a sliver of the package
    // that no share of it would describe, and it writes to what is often the same terminal.
    return RunArchiveCommand(
        arguments, watch, command, {}, [&](package::DecryptedView& view, std::string&) {
            std::vector<EntryInfo> entries;
            Result result = archive::ListEntries(view, entries);
            if (!result.ok()) return result;
            if (WriteListing(entries, command.json) == Written::kFailed) {
                result.outcome = Outcome::OpenFailed;
                result.failure.reason = "the listing could not be written to standard output";
            }
            return result;
        });
}

}  // namespace quarn::cli
