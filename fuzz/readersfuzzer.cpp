// Our reading of archives against libarchive's whole reader, as bsdtar reads them, on arbitrary
// archive bytes wrapped in a package under a fixed password. The layout (our listing) must give
// every entry libarchive lists the same type, size, mode, time and encryption, and list every
// archive libarchive lists unless one of its stricter rules finds damage. For every listed file,
// our readers (EntryReader for stored and deflated data, MethodDecoder for the rest) and
// libarchive, each on a view of its own, must come to the same outcome; where that is a whole
// entry, to the same bytes; where it is a failure, to bytes of which the shorter begins the
// longer. The reasons they give are their own words and are not compared. And since our readers
// take entries in any order, another one reading them backwards must give each the same reading.
// Input: the archive.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entrydata.h"
#include "archive/entrylist.h"
#include "fuzz/harnessfiles.h"
#include "package/decryptedview.h"
#include "package/outcome.h"
#include "tests/support/libarchivereader.h"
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

// libarchive refuses a whole archive over a link it cannot take with its header (a target of
// more than 64 KiB, or packed with a method it does not decode there), where unzip reads the
// link's data as any entry's, and so does the layout.
bool LibarchiveAloneRefuses(const std::vector<quarn::archive::EntryInfo>& entries,
                            const quarn::Result& oracle) {
    const std::string& reason = oracle.failure.reason;
    const bool overLink = reason.find("oversized link entry") != std::string::npos ||
                          reason.find("decompression of link entry") != std::string::npos;
    if (!overLink) return false;
    for (const quarn::archive::EntryInfo& entry : entries) {
        if (entry.type == quarn::archive::EntryType::kSymbolicLink) return true;
    }
    return false;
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
    // Each read starts a new chain on the view's decryptor, from the block before the read:
    // wherever the reads start and end, the bytes are the archive's as the model encrypted them.
    {
        const std::size_t stride = 1 + (size > 0 ? data[size - 1] : 0) * 61u;
        std::string piece(2 * stride + 15, '\0');
        for (std::size_t at = 0; at < size; at += stride) {
            const std::int64_t got =
                view.ReadAt(at, reinterpret_cast<unsigned char*>(piece.data()), piece.size());
            if (got < 0 || std::string_view(piece.data(), static_cast<std::size_t>(got)) !=
                               std::string_view(reinterpret_cast<const char*>(data), size)
                                   .substr(at, piece.size())) {
                Broken("the view's bytes at " + std::to_string(at) + " are not the archive's");
            }
        }
    }
    std::vector<quarn::archive::EntryInfo> entries;
    const quarn::Result listed = quarn::archive::ListEntries(view, entries);
    // The local headers checked on lanes, a stretch at a time: the same layout and the same
    // first fault, in the same words, wherever the stretches end.
    {
        quarn::archive::ViewLanes views(view, 3);
        quarn::archive::ReadingLanes lanes = views.lanes();
        lanes.stretch = size == 0 ? 1 : data[size / 2] % 4 + 1;
        lanes.apart = 0;
        std::vector<quarn::archive::EntryInfo> onLanes;
        const quarn::Result got = quarn::archive::ListEntries(view, onLanes, lanes);
        if (got.outcome != listed.outcome || got.failure.entry != listed.failure.entry ||
            got.failure.reason != listed.failure.reason) {
            Broken("on lanes of " + std::to_string(lanes.stretch) + ", the listing ends with \"" +
                   got.failure.reason + "\"; in order, with \"" + listed.failure.reason + "\"");
        }
        if (onLanes.size() != entries.size()) Broken("on lanes, the listing differs in length");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const quarn::archive::EntryInfo& a = entries[i];
            const quarn::archive::EntryInfo& b = onLanes[i];
            if (a.name != b.name || a.size != b.size || a.mtime != b.mtime ||
                a.data.offset != b.data.offset || a.data.compressedSize != b.data.compressedSize ||
                a.data.crc != b.data.crc || a.data.method != b.data.method ||
                a.data.flags != b.data.flags || a.mode != b.mode || a.type != b.type ||
                a.encoding != b.encoding || a.encrypted != b.encrypted ||
                a.emptyLzma != b.emptyLzma) {
                Broken("on lanes, entry " + std::to_string(i) + " is listed otherwise");
            }
        }
    }

    // libarchive on a view of its own: bytes a view lends one reader are gone once it reads for
    // the other.
    quarn::package::DecryptedView other(kPassword, {});
    if (other.Open(package) != Outcome::Ok) Broken("a second view of the package does not open");
    // The layout against libarchive's whole reader. Where libarchive lists an archive that the
    // layout finds damaged, that is one of the rules stricter than libarchive's, which the
    // corpus holds against unzip and zipfile; the other way round is a rule of libarchive's
    // that the layout lacks.
    std::vector<quarn::archive::EntryInfo> theirs;
    const quarn::Result oracle = quarn::testsupport::ListWithLibarchive(other, theirs);
    if (listed.ok() && !oracle.ok() && !LibarchiveAloneRefuses(entries, oracle)) {
        Broken("the layout lists " + std::to_string(entries.size()) +
               " entries where libarchive refuses the archive: " + oracle.failure.reason);
    }
    if (!listed.ok()) return 0;
    if (oracle.ok()) {
        const std::string disagreement = quarn::testsupport::ListingDisagreement(entries, theirs);
        if (!disagreement.empty()) Broken("the listings differ: " + disagreement);
    }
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
    quarn::archive::ListedEntryReader backwards(other, entries);
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
        std::string bytes;
        quarn::package::Failure failure;
        const Outcome outcome = backwards.Read(
            pair->index,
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

    // In runs, as extract's and check's workers read: each run on a reader of its own that reads
    // nothing past the run's data, which must change no byte and no outcome.
    const std::size_t run = size == 0 ? 1 : data[0] % 7 + 1;
    for (std::size_t start = 0; start < pairs.size(); start += run) {
        const std::size_t end = std::min(pairs.size(), start + run);
        quarn::archive::ListedEntryReader runs(other, entries);
        runs.ReadOnly(pairs[start].index, pairs[end - 1].index + 1);
        for (std::size_t k = start; k < end; ++k) {
            const quarn::testsupport::ReadingPair& pair = pairs[k];
            std::string bytes;
            quarn::package::Failure failure;
            const Outcome outcome = runs.Read(
                pair.index,
                [&bytes](const void* piece, std::size_t count) {
                    bytes.append(static_cast<const char*>(piece), count);
                    return Outcome::Ok;
                },
                failure);
            if (outcome != pair.entryReader.outcome || bytes != pair.entryReader.bytes) {
                Broken("entry " + std::to_string(pair.index) + " (" +
                       quarn::archive::PrintableName(entries[pair.index]) +
                       "): read in a run, outcome " + std::to_string(quarn::CodeOf(outcome)) +
                       " and " + std::to_string(bytes.size()) + " bytes; in order, outcome " +
                       std::to_string(quarn::CodeOf(pair.entryReader.outcome)) + " and " +
                       std::to_string(pair.entryReader.bytes.size()) + " bytes");
            }
        }
    }
    return 0;
}
