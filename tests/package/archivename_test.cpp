#include "package/archivename.h"

#include <gtest/gtest.h>

TEST(ProposeArchiveName, DropsTheLastExtensionOfTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/keys/site.qn", "site.zip"},
        {"/keys/site.old.qn", "site.old.zip"},
        {"/keys/site.", "site.zip"},
        {"/keys/密钥包.qn", "密钥包.zip"},
        {"/keys/site", ""},    // no dot
        {"/keys.d/site", ""},  // the only dot is in a folder name
        {"/keys/.qn", ""},     // a dot and an extension only
        {"site.qn", ""},       // no folder part
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(quarn::package::ProposeArchiveName(path), expected) << path;
    }
}
