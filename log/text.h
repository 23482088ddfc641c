#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text as Quarn shows it to people: formatted, checked as UTF-8, and made safe for one line of a
// terminal. The log, the messages of the job and every front end share these.
namespace quarn::text {

// printf into a string, at any length.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AppendPrintf(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// The length of the UTF-8 character at text[i] and its code point; 0 when the bytes there are
// not one (cut short, overlong, a surrogate, past Unicode).
std::size_t NextCharacter(std::string_view text, std::size_t i, std::uint32_t& code);

bool IsValidUtf8(std::string_view text);

// Code points a terminal acts on rather than shows: C1 controls (U+0085 ends a line, U+009B
// starts a control sequence on xterm) and the marks that reorder bidirectional text (U+202E
// would show "gpj.exe" for "exe.jpg").
bool IsInvisibleControl(std::uint32_t code);

// Text as it may be shown on one line of a terminal: control characters, backslashes and bytes
// that are not UTF-8 come out as escapes (\n, \\, \xHH), C1 controls and bidirectional
// overrides as \uXXXX, so no name can forge another line or disguise itself.
std::string PrintableText(std::string_view text);

}  // namespace quarn::text
