// EntryReader, which reads stored and deflated entries straight from where their headers place
// them, against libarchive's reader, which it stands in for, on arbitrary archive bytes wrapped
// in a package under a fixed password. For every listed entry EntryReader takes, both readers,
// each on a view of its own, must come to the same outcome; where that is a whole entry, to the
// same bytes; where it is a failure, to bytes of which the shorter begins the longer. The reasons
// they give are their own words and are not compared. And since EntryReader reads entries in any
// order, another one reading them backwards must give each the same reading. Input: the archive.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entrylist.h"
#include "archive/entryreader.h"
#include "fuzz/harnessfiles.h"
#include "package/decryptedview.h"
#include "package/outcome.h"
#include "tests/support/packagemodel.h"
#include "tests/support/tworeaders.h"

namespace {

using quarn::Outcome;

constexpr std::string_view kSalt("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
constexpr std::string_view kPassword = "correct horse";

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "readers disagree: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quarn::testsupport::TempDir& scratch = quarn::fuzz::ScratchFolder();
    const std::string package = scratch / "p.qn";
    // The archive with its PKCS#7 padding, so that every input is a sound package.
    std::string plaintext(reinterpret_cast<const char*>(data), size);
    plaintext.append(16 - size % 16, static_cast<char>(16 - size % 16));
    quarn::fuzz::WriteWhole(package, quarn::testsupport::ModelPackage(kPassword, kSalt, plaintext));
    quarn::package::DecryptedView view(kPassword, {});
    if (view.Open(package) != Outcome::Ok) return 0;
    std::vector<quarn::archive::EntryInfo> entries;
    if (!quarn::archive::ListEntries(view, entries).ok()) return 0;

    // libarchive on a view of its own: bytes a view lends one reader are gone once it reads for
    // the other.
    quarn::package::DecryptedView other(kPassword, {});
    if (other.Open(package) != Outcome::Ok) Broken("a second view of the package does not open");
    const std::vector<quarn::testsupport::ReadingPair> pairs =
        quarn::testsupport::ReadBothWays(view, other, entries);
    for (const quarn::testsupport::ReadingPair& pair : pairs) {
        const std::string disagreement = quarn::testsupport::Disagreement(pair);
        if (!disagreement.empty()) {
            Broken("entry " + std::to_string(pair.index) + " (" +
                   quarn::archive::PrintableName(entries[pair.index]) + "): " + disagreement);
        }
    }

    // Backwards, each window and piece is read from another place than in order.
    quarn::archive::EntryReader backwards(other);
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
        std::string bytes;
        quarn::package::Failure failure;
        const Outcome outcome = backwards.Read(
            entries[pair->index],
            [&bytes](const void* piece, std::size_t count) {
                bytes.append(static_cast<const char*>(piece), count);
                return Outcome::Ok;
            },
            failure);
        if (outcome != pair->entryReader.outcome || bytes != pair->entryReader.bytes) {
            Broken("entry " + std::to_string(pair->index) + " (" +
                   quarn::archive::PrintableName(entries[pair->index]) +
                   "): read backwards, outcome " + std::to_string(quarn::CodeOf(outcome)) + " (" +
                   failure.reason + ") and " + std::to_string(bytes.size()) +
                   " bytes; in order, outcome " +
                   std::to_string(quarn::CodeOf(pair->entryReader.outcome)) + " and " +
                   std::to_string(pair->entryReader.bytes.size()) + " bytes");
        }
    }
    return 0;
}
