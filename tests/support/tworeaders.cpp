#include "tests/support/tworeaders.h"

#include <algorithm>
#include <optional>

#include "archive/archivereader.h"
#include "archive/entrydata.h"
#include "archive/entryreader.h"

namespace quarn::testsupport {
namespace {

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
    archive::EntryReader entryReader(fast);
    std::optional<archive::ArchiveReader> libarchive;
    std::size_t next = 0;  // the entry libarchive's next header is
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const archive::EntryInfo& info = entries[i];
        // libarchive never reads a folder's bytes; the entry reader inflates deflated ones, as
        // unzip does, to find them damaged when they do not come to nothing. Not a comparison.
        if (!archive::EntryReader::Reads(info) || info.type == archive::EntryType::kDirectory)
            continue;
        ReadingPair pair;
        pair.index = i;
        package::Failure failure;
        pair.entryReader.outcome = entryReader.Read(info, Into(pair.entryReader.bytes), failure);
        pair.entryReader.reason = failure.reason;

        failure = package::Failure{};
        Outcome result = Outcome::Ok;
        if (!libarchive) {
            libarchive.emplace(slow);
            next = 0;
            result = libarchive->Open(failure);
        }
        for (; result == Outcome::Ok && next <= i; ++next)
            result = archive::NextListedEntry(*libarchive, entries[next], failure);
        if (result == Outcome::Ok) {
            result =
                archive::ReadEntryData(*libarchive, info, Into(pair.libarchive.bytes), failure);
        }
        pair.libarchive.outcome = result;
        pair.libarchive.reason = failure.reason;
        if (result != Outcome::Ok) libarchive.reset();
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

std::string Disagreement(const ReadingPair& pair) {
    const Reading& ours = pair.entryReader;
    const Reading& theirs = pair.libarchive;
    const std::string both =
        ": EntryReader " + Described(ours) + "; libarchive " + Described(theirs);
    if (ours.outcome != theirs.outcome) return "other outcomes" + both;
    if (ours.outcome == Outcome::Ok) {
        return ours.bytes == theirs.bytes ? std::string() : "other bytes" + both;
    }
    const std::size_t common = std::min(ours.bytes.size(), theirs.bytes.size());
    if (ours.bytes.compare(0, common, theirs.bytes, 0, common) != 0) {
        return "other bytes before the failure" + both;
    }
    return {};
}

}  // namespace quarn::testsupport
