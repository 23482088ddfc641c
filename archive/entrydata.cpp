#include "archive/entrydata.h"

#include <optional>
#include <string>

#include "log/text.h"
#include "package/outcome.h"

namespace quarn::archive {
namespace {

// The names libarchive gives the methods, which scripts and people who read its messages know:
// a method no reader has is told in the same words as where libarchive tells it.
const char* MethodName(std::uint16_t method) {
    static constexpr struct {
        std::uint16_t id;
        const char* name;
    } kNames[] = {
        {0, "uncompressed"},   {1, "shrinking"},
        {2, "reduced-1"},      {3, "reduced-2"},
        {4, "reduced-3"},      {5, "reduced-4"},
        {6, "imploded"},       {7, "reserved"},
        {8, "deflation"},      {9, "deflation-64-bit"},
        {10, "ibm-terse"},     {11, "reserved"},
        {12, "bzip"},          {13, "reserved"},
        {14, "lzma"},          {15, "reserved"},
        {16, "reserved"},      {17, "reserved"},
        {18, "ibm-terse-new"}, {19, "ibm-lz777"},
        {93, "zstd"},          {95, "xz"},
        {96, "jpeg"},          {97, "wav-pack"},
        {98, "ppmd-1"},        {99, "aes"},
    };
    for (const auto& known : kNames) {
        if (known.id == method) return known.name;
    }
    return "??";
}

}  // namespace

bool CannotBeRead(Outcome result) {
    return result == Outcome::EncryptedEntry || result == Outcome::UnsupportedMethod;
}

ListedEntryReader::ListedEntryReader(package::RandomAccessSource& source,
                                     const std::vector<EntryInfo>& entries)
    : entries_(entries), reader_(source), decoder_(source) {}

Outcome ListedEntryReader::Read(std::size_t index, const DataSink& sink,
                                package::Failure& failure) {
    const EntryInfo& info = entries_[index];
    if (info.encrypted) {
        failure.entry = PrintableName(info);
        failure.reason = "the entry is encrypted inside the ZIP archive";
        return Outcome::EncryptedEntry;
    }
    // Its CRC-32 was checked to be no data's with the directory.
    if (info.emptyLzma) return Outcome::Ok;
    if (EntryReader::Reads(info)) return reader_.Read(info, sink, failure);
    if (MethodDecoder::Decodes(info.data.method)) return decoder_.Read(info, sink, failure);
    failure.entry = PrintableName(info);
    failure.reason = "Unsupported ZIP compression method (" + std::to_string(info.data.method) +
                     ": " + MethodName(info.data.method) + ")";
    return Outcome::UnsupportedMethod;
}

void ListedEntryReader::ReadOnly(std::size_t first, std::size_t last) {
    std::uint64_t end = 0;
    for (std::size_t i = first; i < last; ++i) {
        const DataExtent& data = entries_[i].data;
        end = std::max(end, data.offset + data.compressedSize);
    }
    reader_.LimitReadAhead(end);
}

Outcome VerifyEntryRange(ListedEntryReader& reader, std::size_t first, std::size_t last,
                         const std::atomic<bool>* stop, EntryReading& reading) {
    reader.ReadOnly(first, last);
    const DataSink discard = [](const void*, std::size_t) { return Outcome::Ok; };
    for (std::size_t i = first; i < last; ++i) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return Outcome::Cancelled;
        Outcome result = reader.Read(i, discard, reading.failure);
        if (CannotBeRead(result)) {
            reading.unverified.push_back(
                {reading.failure.entry, text::PrintableText(reading.failure.reason), result});
            reading.failure = package::Failure{};
            continue;
        }
        if (result != Outcome::Ok) return result;
    }
    return Outcome::Ok;
}

Outcome VerifyEntries(package::RandomAccessSource& source, const std::vector<EntryInfo>& entries,
                      package::Failure& failure,
                      std::vector<package::UnverifiedEntry>& unverified) {
    source.ReadInOrderFromHere();
    EntryReading reading;
    ListedEntryReader reader(source, entries);
    Outcome result = VerifyEntryRange(reader, 0, entries.size(), nullptr, reading);
    failure = std::move(reading.failure);
    unverified = std::move(reading.unverified);
    return result;
}

}  // namespace quarn::archive
