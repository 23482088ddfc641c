#include "cli/arguments.h"

#include <string_view>

namespace quarn::cli {
namespace {

const OptionSpec* FindLong(std::span<const OptionSpec> specs, std::string_view name) {
    for (const OptionSpec& spec : specs) {
        if (name == spec.longName) return &spec;
    }
    return nullptr;
}

const OptionSpec* FindShort(std::span<const OptionSpec> specs, char name) {
    for (const OptionSpec& spec : specs) {
        if (spec.shortName != 0 && spec.shortName == name) return &spec;
    }
    return nullptr;
}

}  // namespace

bool ParseArguments(int argc, const char* const* argv, std::span<const OptionSpec> specs,
                    Arguments& arguments, std::string& error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            arguments.positional.emplace_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string_view shown = word;
        std::string_view attached;  // a value given in the same word
        bool hasAttached = false;
        if (word.starts_with("--")) {
            std::string_view name = word.substr(2);
            if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
                attached = name.substr(equals + 1);
                hasAttached = true;
                name = name.substr(0, equals);
                shown = word.substr(0, equals + 2);
            }
            spec = FindLong(specs, name);
        } else {
            spec = FindShort(specs, word[1]);
            shown = word.substr(0, 2);
            if (word.size() > 2) {
                attached = word.substr(2);
                hasAttached = true;
            }
        }
        if (spec == nullptr || (hasAttached && !spec->takesValue)) {
            error = "unknown option '" + std::string(shown) + "'";
            if (hasAttached && spec != nullptr) error = std::string(shown) + " takes no value";
            return false;
        }
        if (!spec->takesValue) {
            arguments.flags.insert(spec->longName);
            continue;
        }
        if (!hasAttached) {
            if (i + 1 >= argc) {
                error = "missing value after '" + std::string(shown) + "'";
                return false;
            }
            attached = argv[++i];
        }
        arguments.values[spec->longName] = std::string(attached);
    }
    return true;
}

}  // namespace quarn::cli
