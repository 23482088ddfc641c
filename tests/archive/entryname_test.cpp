/*
 * Checks that the text type for entry names gives back exactly the bytes it was given, whether it
 * holds them in place or in a block. Names of telling lengths go through copies, moves and
 * assignments, including assignment from the name itself; growth by single characters and
 * comparison with other text types follow.
 */
#include "archive/entryname.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using quarn::archive::EntryName;

// Names on both sides of the 15 bytes held in place, with the bytes a name may carry: a NUL, a
// byte with the high bit set, and the 0xFF that marks a name kept in a block of its own.
std::vector<std::string> Names() {
    // The explicit length 3 keeps the NUL and the b after it. The 0xFF names are 15 and 16 bytes
    // long: the first fills the space in place with the marker's own value and must still read as
    // text. 65535 is the longest name a ZIP's 16-bit length field can state.
    return {"",
            "a",
            std::string("a\0b", 3),
            "fourteen bytes",
            "fifteen bytes!!",
            "sixteen bytes!!!",
            std::string(14, '\xFF') + "\xFF",
            std::string(16, '\xFF'),
            "\xB2\xE2\xCA\xD4/\xC3\xDC\xD4\xBF.key",
            std::string(65535, 'n')};
}

TEST(EntryNameTest, HoldsEveryNameAsGivenThroughCopiesMovesAndAssignments) {
    for (const std::string& text : Names()) {
        SCOPED_TRACE(text.size());
        EntryName name(text);
        EXPECT_EQ(name.view(), text);
        EXPECT_EQ(name.size(), text.size());

        EntryName copy(name);
        EXPECT_EQ(copy.view(), text);
        EntryName moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved from is empty

        // Starts out too long to be held in place, so assigning a short name also has to change
        // how the text is kept.
        EntryName assigned("something else, longer than fifteen bytes");
        assigned = name;
        EXPECT_EQ(assigned.view(), text);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.view(), text);
        EXPECT_EQ(name.view(), text) << "the original is left as it was";
    }
}

TEST(EntryNameTest, TakesTextFromItsOwnBytes) {
    for (const std::string& text : Names()) {
        // An empty string_view throws on substr(1), and a single byte would leave nothing to
        // compare.
        if (text.size() < 2) continue;
        SCOPED_TRACE(text.size());
        EntryName name(text);
        // The source is part of the target, so its bytes must be taken before the old ones go. The
        // 16-byte name drops to 15 here and fits in place again.
        name = name.substr(1);
        EXPECT_EQ(name.view(), std::string_view(text).substr(1));
        const EntryName& same = name;
        name = same;
        EXPECT_EQ(name.view(), std::string_view(text).substr(1));
    }
}

TEST(EntryNameTest, GrowsPastTheBytesHeldInPlace) {
    // 14 bytes: the slash makes 15, the most held in place, and the x makes 16, which needs a
    // block.
    EntryName name("folder/14bytes");
    name.push_back('/');
    EXPECT_EQ(name.view(), "folder/14bytes/");
    name.push_back('x');
    EXPECT_EQ(name.view(), "folder/14bytes/x");
    EXPECT_TRUE(name.ends_with('x'));
}

TEST(EntryNameTest, ComparesWithEveryKindOfText) {
    const EntryName name("keys/server.key");
    EXPECT_TRUE(name == "keys/server.key");
    EXPECT_TRUE(name == std::string("keys/server.key"));
    EXPECT_TRUE(name == std::string_view("keys/server.key"));
    EXPECT_TRUE(name == EntryName("keys/server.key"));
    EXPECT_FALSE(name == "keys/server.ke");
    EXPECT_LT(EntryName("keys/a"), EntryName("keys/b"));
    // A prefix sorts before the longer text, here with 4 bytes held in place against 18 in a
    // block.
    EXPECT_LT(EntryName("keys"), EntryName("keys/a longer name"));
    EXPECT_EQ("/etc/" + name, "/etc/keys/server.key");
}

}  // namespace
