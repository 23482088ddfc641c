#pragma once

#include <string>
#include <string_view>
#include <vector>

// Packages whose archives a decryption has to judge, for the front ends' tests: a package of 20
// key files (about 2 MB) intact, cut short by whole blocks at several points, with one damaged
// block inside an entry, and with an entry that cannot be verified (ZipCrypto, Deflate64).
namespace quarn::testsupport {

struct JudgedPackage {
    enum class Verdict {
        kWhole,       // delivered byte for byte
        kDamaged,     // 164, nothing delivered
        kUnverified,  // delivered byte for byte; one entry could not be read
    };
    std::string name;
    std::string package;
    std::string archive;  // the archive the package was made from
    Verdict verdict = Verdict::kWhole;
    std::string entry;  // the damaged entry, or the one that could not be read; may be empty
    std::string why;    // why that entry could not be read
    // Cut short: `entry` is the entry the archive ends in, empty when it ends between entries
    // or in the central directory.
    bool cutShort = false;
};

// Empty when the archives could not be made.
std::vector<JudgedPackage> PackagesToJudge(std::string_view password);

}  // namespace quarn::testsupport
