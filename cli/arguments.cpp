/*
 * Takes argv apart in one pass from left to right, matching options against the caller's table.
 * Values and flags are stored under the option's long name whichever spelling was used, so
 * Arguments::Has finds both. An error stops the pass at once and leaves in arguments what was
 * stored before it.
 */
#include "cli/arguments.h"

#include <string_view>

namespace quarn::cli {
namespace {

const OptionSpec* FindLong(std::span<const OptionSpec> options, std::string_view name) {
    for (const OptionSpec& option : options) {
        if (name == option.longName) return &option;
    }
    return nullptr;
}

const OptionSpec* FindShort(std::span<const OptionSpec> options, char name) {
    for (const OptionSpec& option : options) {
        if (option.shortName != 0 && option.shortName == name) return &option;
    }
    return nullptr;
}

}  // namespace

bool ParseArguments(int argc, const char* const* argv, std::span<const OptionSpec> options,
                    Arguments& arguments, std::string& error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        // A lone "-" and an empty word are positional too, being shorter than two characters.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            arguments.positional.emplace_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* option = nullptr;
        std::string_view shown = word;
        std::string_view attached;  // a value given in the same word
        bool hasAttached = false;
        if (word.starts_with("--")) {
            std::string_view name = word.substr(2);
            // The first "=" splits the word: "--output=a=b" gives the name "output" and the value
            // "a=b". There equals is 6, so shown is the first 8 characters, "--output", and error
            // messages leave the value out.
            if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
                attached = name.substr(equals + 1);
                hasAttached = true;
                name = name.substr(0, equals);
                shown = word.substr(0, equals + 2);
            }
            option = FindLong(options, name);
        } else {
            option = FindShort(options, word[1]);
            shown = word.substr(0, 2);
            // Short options cannot be bundled: in "-fv" the "v" is a value attached to "-f", which
            // is an error if that option takes none.
            if (word.size() > 2) {
                attached = word.substr(2);
                hasAttached = true;
            }
        }
        if (option == nullptr || (hasAttached && !option->takesValue)) {
            error = "unknown option '" + std::string(shown) + "'";
            if (hasAttached && option != nullptr) error = std::string(shown) + " takes no value";
            return false;
        }
        if (!option->takesValue) {
            arguments.flags.insert(option->longName);
            continue;
        }
        if (!hasAttached) {
            if (i + 1 >= argc) {
                error = "missing value after '" + std::string(shown) + "'";
                return false;
            }
            // The next word is the value whatever it looks like, even "--" or another option;
            // advancing i keeps it from being parsed again.
            attached = argv[++i];
        }
        arguments.values[option->longName] = std::string(attached);
    }
    return true;
}

}  // namespace quarn::cli
