/*
 * Reads the same listed files with two independent readers and puts differences into words.
 * ReadBothWays fills one ReadingPair per file, collecting bytes through sinks that append to the
 * pair's strings. Disagreement then judges a single pair, while ListingDisagreement compares two
 * listings without reading any data. Both return an empty string for agreement, so a caller can
 * use the text directly as its failure message.
 */
#include "tests/support/tworeaders.h"

#include <algorithm>
#include <optional>

#include "archive/entrydata.h"
#include "archive/entryreader.h"
#include "tests/support/libarchivereader.h"

namespace quarn::testsupport {
namespace {

// The sink holds a reference, so the string must outlive it. It accepts everything, so a failed
// outcome never stems from the sink.
archive::DataSink Into(std::string& bytes) {
    return [&bytes](const void* data, std::size_t size) {
        bytes.append(static_cast<const char*>(data), size);
        return Outcome::Ok;
    };
}

std::string Described(const Reading& reading) {
    return "outcome " + std::to_string(CodeOf(reading.outcome)) + " (" + reading.reason + "), " +
           std::to_string(reading.bytes.size()) + " bytes";
}

}  // namespace

std::vector<ReadingPair> ReadBothWays(package::RandomAccessSource& fast,
                                      package::RandomAccessSource& slow,
                                      const std::vector<archive::EntryInfo>& entries) {
    std::vector<ReadingPair> pairs;
    // One entry reader serves the whole loop, also after a failure, because it is asked for
    // entries by index.
    archive::ListedEntryReader ours(fast, entries);
    std::optional<LibarchiveReader> libarchive;
    std::size_t next = 0;  // the entry libarchive's next header is
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const archive::EntryInfo& info = entries[i];
        // libarchive never reads a folder's bytes; the entry reader inflates deflated ones, as
        // unzip does, to find them damaged when they do not come to nothing. Not a comparison.
        // Nor a link's: libarchive takes its target with the header and gives it no data.
        if (info.type != archive::EntryType::kFile) continue;
        ReadingPair pair;
        pair.index = i;
        package::Failure failure;
        pair.entryReader.outcome = ours.Read(i, Into(pair.entryReader.bytes), failure);
        pair.entryReader.reason = failure.reason;

        // Cleared so that the first reader's reason is not reported as libarchive's.
        failure = package::Failure{};
        Outcome result = Outcome::Ok;
        if (!libarchive) {
            libarchive.emplace(slow);
            next = 0;
            result = libarchive->Open(failure);
        }
        // libarchive moves only forward, so headers of skipped entries are passed one by one until
        // entry i's has been read. If entry 2 failed, entry 3 gets a new reader that walks headers
        // 0 to 3, leaving next at 4. A failure on the way counts as entry i's outcome, with no
        // bytes.
        for (; result == Outcome::Ok && next <= i; ++next)
            result = NextListedEntry(*libarchive, entries[next], failure);
        if (result == Outcome::Ok) {
            result = ReadEntryData(*libarchive, info, Into(pair.libarchive.bytes), failure);
        }
        pair.libarchive.outcome = result;
        pair.libarchive.reason = failure.reason;
        // Dropping the reader makes the next file open a new one and start again from the first
        // header.
        if (result != Outcome::Ok) libarchive.reset();
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

std::string Disagreement(const ReadingPair& pair) {
    const Reading& ours = pair.entryReader;
    const Reading& theirs = pair.libarchive;
    const std::string both = ": ours " + Described(ours) + "; libarchive " + Described(theirs);
    // Two failures must be of the same kind to agree; their reasons are only shown, not compared.
    if (ours.outcome != theirs.outcome) return "other outcomes" + both;
    if (ours.outcome == Outcome::Ok) {
        return ours.bytes == theirs.bytes ? std::string() : "other bytes" + both;
    }
    // Readers may stop at different points: "abcd" against "ab" agrees, as the two common bytes
    // match, but "abcd" against "ax" does not. If either handed on nothing, there is nothing to
    // contradict.
    const std::size_t common = std::min(ours.bytes.size(), theirs.bytes.size());
    if (ours.bytes.compare(0, common, theirs.bytes, 0, common) != 0) {
        return "other bytes before the failure" + both;
    }
    return {};
}

std::string ListingDisagreement(const std::vector<archive::EntryInfo>& ours,
                                const std::vector<archive::EntryInfo>& libarchive) {
    // Entries are paired by position below, which needs equal counts.
    if (ours.size() != libarchive.size()) {
        return std::to_string(ours.size()) + " entries where libarchive lists " +
               std::to_string(libarchive.size());
    }
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const archive::EntryInfo& a = ours[i];
        const archive::EntryInfo& b = libarchive[i];
        std::string what;
        if (a.type != b.type)
            what += " type " + std::to_string(static_cast<int>(a.type)) + "/" +
                    std::to_string(static_cast<int>(b.type));
        if (a.type != archive::EntryType::kSymbolicLink && a.size != b.size)
            what += " size " + std::to_string(a.size) + "/" + std::to_string(b.size);
        if (a.mode != b.mode)
            what += " mode " + std::to_string(a.mode) + "/" + std::to_string(b.mode);
        if (a.mtime != b.mtime)
            what += " mtime " + std::to_string(a.mtime) + "/" + std::to_string(b.mtime);
        if (a.encrypted != b.encrypted) what += " encryption";
        // The first entry that differs ends the comparison, with all its differing fields in one
        // message.
        if (!what.empty()) {
            return "entry " + std::to_string(i) + " (" + archive::PrintableName(a) +
                   "), ours/libarchive's:" + what;
        }
    }
    return {};
}

}  // namespace quarn::testsupport
