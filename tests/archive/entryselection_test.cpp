#include "archive/entryselection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/outcomes.h"

using namespace quarn::archive;

namespace {

// What bsdtar and unzip take a pattern to mean, where the two agree, with the one rule they
// differ on fixed as the shell's: no wildcard crosses a "/".
TEST(PatternTakesTest, NamesFoldersAndGlobsTakeWhatTheShellWould) {
    struct Case {
        const char* pattern;
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {"server.key", "server.key", true},
        {"server.key", "server.key.bak", false},
        {"server.key", "old/server.key", false},  // a name is anchored at the start
        {"certs", "certs/", true},                // a folder, with or without its "/"
        {"certs/", "certs/", true},
        {"certs", "certs/a.pem", true},
        {"certs/", "certs/sub/c.crt", true},
        {"certs", "certsx/a.pem", false},  // a folder ends at a "/", not within a name
        {"cert", "certs/a.pem", false},
        {"*.pem", "a.pem", true},
        {"*.pem", "certs/a.pem", false},  // "*" stops at "/"
        {"certs/*.pem", "certs/a.pem", true},
        {"certs/*.pem", "certs/sub/c.pem", false},
        {"certs/*", "certs/sub/c.pem", true},  // "certs/sub" is a folder the glob takes
        {"*/*.pem", "certs/a.pem", true},
        {"*", "anything/below/it", true},
        {"c*s/*/c.*", "certs/sub/c.crt", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"a*c", "ab/c", false},
        {"?.pem", "a.pem", true},
        {"?.pem", "ab.pem", false},
        {"a?b", "a/b", false},      // nor "?"
        {"?.key", "密.key", true},  // a character, not a byte
        {"[ab].pem", "b.pem", true},
        {"[ab].pem", "c.pem", false},
        {"[!ab].pem", "c.pem", true},
        {"[^ab].pem", "a.pem", false},
        {"[a-c].pem", "b.pem", true},
        {"[a-c].pem", "d.pem", false},
        {"a[/]b", "a/b", false},  // nor a bracket
        {"[]].pem", "].pem", true},
        {"[.pem", "[.pem", true},  // an open bracket stands for itself
        {"\\*.pem", "*.pem", true},
        {"\\*.pem", "a.pem", false},
        {"", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PatternTakes(c.pattern, c.name), c.taken) << c.pattern << " against " << c.name;
    }
}

// A glob with many stars against a long name that almost matches: quadratic at worst, never
// exponential, or this test would not end.
TEST(PatternTakesTest, ManyStarsDoNotBacktrackWithoutEnd) {
    const std::string pattern = std::string(40, '*') + "b" + std::string(40, '*') + "c";
    EXPECT_FALSE(PatternTakes(pattern, std::string(4000, 'a') + "b" + std::string(4000, 'a')));
}

TEST(SelectEntriesTest, EveryPatternMustTakeAnEntryAndTheFirstThatTakesNoneIsNamed) {
    std::vector<EntryInfo> entries(3);
    entries[0].name = "a.key";
    entries[1].name = "certs/";
    entries[1].type = EntryType::kDirectory;
    entries[2].name = "certs/b.pem";
    std::vector<bool> chosen;
    quarn::package::Failure failure;
    EXPECT_EQ(SelectEntries(entries, {"certs"}, chosen, failure), Outcome::Ok);
    EXPECT_EQ(chosen, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(SelectEntries(entries, {"a.key", "b.key", "c\x1b"}, chosen, failure),
              Outcome::NoMatch);
    EXPECT_EQ(failure.entry, "b.key");
    EXPECT_EQ(SelectEntries(entries, {"a.key", "c\x1b"}, chosen, failure), Outcome::NoMatch);
    EXPECT_EQ(failure.entry, "c\\x1B");  // shown as any name is, harmless on a terminal
}

}  // namespace
