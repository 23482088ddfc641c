#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quarn::cli {

// One option a command line may carry.
struct OptionSpec {
    const char* longName;  // without the leading "--"
    char shortName;        // 0 for none
    bool takesValue;
};

// argv taken apart as bytes: paths reach open(2) exactly as the shell passed them, whatever
// the locale says about their encoding.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // long name -> value (the last one given)
    std::set<std::string> flags;                // long names of options given without a value

    bool Has(const std::string& name) const {
        return flags.count(name) != 0 || values.count(name) != 0;
    }
};

// Accepts "--name", "--name VALUE", "--name=VALUE", "-x", "-x VALUE", "-xVALUE"; options may
// stand anywhere, and everything after "--" is positional. False with `error` set for an
// unknown option or a missing value.
bool ParseArguments(int argc, const char* const* argv, std::span<const OptionSpec> specs,
                    Arguments& arguments, std::string& error);

}  // namespace quarn::cli
