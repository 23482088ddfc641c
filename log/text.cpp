/*
 * Formats printf-style text and turns arbitrary bytes into text fit for one terminal line. Both
 * the validity check and the escaping walk their input through one decoder, which gives the length
 * of the character at an index, or 0 for bytes that form none. The caller advances the index
 * itself and must keep it below the size of the text. Nothing is kept between calls.
 */
#include "log/text.h"

#include <cstdio>

namespace quarn::text {

std::string Printf(const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    AppendPrintf(text, format, args);
    va_end(args);
    return text;
}

void AppendPrintf(std::string& out, const char* format, va_list args) {
    va_list measure;
    // Measuring uses up a va_list, so it runs on a copy and leaves args for the write below.
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed <= 0) return;
    std::size_t start = out.size();
    // The extra byte is for the NUL that vsnprintf writes; the last resize drops it.
    out.resize(start + static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data() + start, static_cast<std::size_t>(needed) + 1, format, args);
    out.resize(start + static_cast<std::size_t>(needed));
}

std::size_t NextCharacter(std::string_view text, std::size_t i, std::uint32_t& code) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, min = 0x10000;
    else
        return 0;
    if (i + length > text.size()) return 0;
    // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0F, and value goes 0x2, 0x82,
    // 0x20AC.
    std::uint32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not UTF-8.
    if (value < min || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    code = value;
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        std::size_t length = NextCharacter(text, i, code);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool IsInvisibleControl(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string PrintableText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0;
        std::size_t length = NextCharacter(text, i, code);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            // A byte that starts no character is escaped alone, and decoding resumes at the very
            // next byte: E2 41 comes out as \xE2A.
            out += Printf("\\x%02X", c);
            length = 1;
        } else if (IsInvisibleControl(code)) {
            out += Printf("\\u%04X", static_cast<unsigned>(code));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace quarn::text
