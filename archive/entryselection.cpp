#include "archive/entryselection.h"

#include <cstdint>

#include "log/text.h"

namespace quarn::archive {
namespace {

std::string_view WithoutTrailingSlashes(std::string_view text) {
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

// One character of `text` at `at`: a UTF-8 sequence, or a single byte where there is none.
std::size_t CharacterAt(std::string_view text, std::size_t at, std::uint32_t& code) {
    const std::size_t length = text::NextCharacter(text, at, code);
    if (length != 0) return length;
    code = static_cast<unsigned char>(text[at]);
    return 1;
}

// A bracket expression at pattern[at] ("[" already seen at at - 1): whether it takes `code`,
// and where the pattern goes on after it. False from `valid` when there is no closing "]", in
// which case the "[" stands for itself, as in the shell.
bool BracketTakes(std::string_view pattern, std::size_t& at, std::uint32_t code, bool& valid) {
    std::size_t i = at;
    bool negated = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negated = true;
        ++i;
    }
    bool taken = false;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        std::uint32_t low = 0;
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        i += CharacterAt(pattern, i, low);
        std::uint32_t high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
            i += CharacterAt(pattern, i, high);
        }
        if (low <= code && code <= high) taken = true;
    }
    if (i >= pattern.size()) {
        valid = false;
        return false;
    }
    valid = true;
    at = i + 1;
    // "/" is never taken by a wildcard, a bracket among them.
    return code != '/' && taken != negated;
}

// The whole of `name` against the whole of `pattern`. A "*" takes any run of characters but
// "/"; on a mismatch after one, the match starts again one character further into the name,
// which keeps the work at pattern length times name length, whatever the pattern.
bool GlobTakes(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            std::uint32_t code = 0;
            const std::size_t length = CharacterAt(name, n, code);
            if (c == '?' && code != '/') {
                ++p;
                n += length;
                continue;
            }
            if (c == '[') {
                std::size_t after = p + 1;
                bool valid = false;
                const bool taken = BracketTakes(pattern, after, code, valid);
                if (valid && taken) {
                    p = after;
                    n += length;
                    continue;
                }
                if (!valid && code == '[') {
                    ++p;
                    n += length;
                    continue;
                }
            } else if (c != '?') {
                std::size_t literal = p;
                if (c == '\\' && p + 1 < pattern.size()) ++literal;
                std::uint32_t want = 0;
                const std::size_t wantLength = CharacterAt(pattern, literal, want);
                if (want == code && wantLength == length &&
                    pattern.substr(literal, wantLength) == name.substr(n, length)) {
                    p = literal + wantLength;
                    n += length;
                    continue;
                }
            }
        }
        // No way on from here: the last "*" takes one more character, unless that is a "/".
        if (starP == std::string_view::npos || name[starN] == '/') return false;
        std::uint32_t skipped = 0;
        starN += CharacterAt(name, starN, skipped);
        p = starP;
        n = starN;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace

bool PatternTakes(std::string_view pattern, std::string_view name) {
    pattern = WithoutTrailingSlashes(pattern);
    name = WithoutTrailingSlashes(name);
    if (pattern.empty()) return false;
    // The name itself, or a folder above it: each "/" in the name ends a path the pattern may
    // take whole.
    if (GlobTakes(pattern, name)) return true;
    for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1)) {
        if (slash > 0 && GlobTakes(pattern, name.substr(0, slash))) return true;
    }
    return false;
}

Outcome SelectEntries(const std::vector<EntryInfo>& entries,
                      const std::vector<std::string>& patterns, std::vector<bool>& chosen,
                      package::Failure& failure) {
    chosen.assign(entries.size(), false);
    std::vector<std::string> shown;
    shown.reserve(entries.size());
    for (const EntryInfo& entry : entries)
        shown.push_back(PrintableName(entry));
    for (const std::string& pattern : patterns) {
        bool took = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!PatternTakes(pattern, shown[i])) continue;
            chosen[i] = true;
            took = true;
        }
        if (!took) {
            failure.entry = text::PrintableText(pattern);
            failure.reason = "no entry of the archive matches it";
            return Outcome::NoMatch;
        }
    }
    return Outcome::Ok;
}

}  // namespace quarn::archive
