#include "archive/entryreader.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/crc32.h"
#include "log/text.h"

namespace quarn::archive {
namespace {

// Read in pieces of this size: large enough that a read costs little per byte, small enough to
// stay in the cache.
constexpr std::size_t kPiece = 256 * 1024;
// Entries up to this size are read through a window of kSmallWindow bytes.
constexpr std::size_t kSmallEntry = 16 * 1024;
constexpr std::size_t kSmallWindow = 64 * 1024;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

}  // namespace

// What one entry's data came to so far, and how it failed.
class EntryReader::Check {
public:
    Check(const EntryInfo& info, const DataSink& sink, package::Failure& failure)
        : info_(info), sink_(sink), failure_(failure) {}

    // Hands a piece of the entry's data on, counted and summed.
    Outcome Give(const unsigned char* data, std::size_t size) {
        if (size == 0) return Outcome::Ok;
        total_ += size;
        if (info_.sizeKnown && total_ > info_.size) {
            return Damaged("more data than the " + std::to_string(info_.size) +
                           " bytes the archive declares");
        }
        crc_ = Crc32(crc_, data, size);
        return sink_(data, size);
    }

    Outcome Finish() {
        if (info_.sizeKnown && total_ != info_.size) {
            return Damaged(std::to_string(total_) + " bytes where the archive declares " +
                           std::to_string(info_.size));
        }
        if (crc_ != info_.data.crc) return Damaged("ZIP bad CRC");
        return Outcome::Ok;
    }

    Outcome Damaged(std::string reason) {
        failure_.reason = std::move(reason);
        return Outcome::ArchiveDamaged;
    }
    Outcome Truncated() { return Damaged("Truncated ZIP file data"); }
    // zlib has no memory for its state: nothing is known of the entry.
    Outcome NoMemory() {
        failure_.reason = "no memory to inflate the entry";
        return Outcome::OutOfMemory;
    }
    Outcome SourceFailed(package::RandomAccessSource& source) {
        failure_.file = source.failure().file;
        failure_.reason = source.failure().reason;
        return source.readResult() == Outcome::Ok ? Outcome::OpenFailed : source.readResult();
    }

private:
    const EntryInfo& info_;
    const DataSink& sink_;
    package::Failure& failure_;
    std::uint64_t total_ = 0;
    std::uint32_t crc_ = 0;
};

namespace {

// zlib's window and state hold the last 32 KiB of inflated data, the keys in the clear: its
// blocks are wiped before they go back, each with its size in front of it, as zlib's own free
// does not give it.
constexpr std::size_t kSizeField = alignof(std::max_align_t);

voidpf WipedZlibAlloc(voidpf, uInt items, uInt size) {
    const std::size_t bytes = static_cast<std::size_t>(items) * size;
    auto* block = static_cast<unsigned char*>(std::malloc(kSizeField + bytes));
    if (block == nullptr) return Z_NULL;
    std::memcpy(block, &bytes, sizeof bytes);
    return block + kSizeField;
}

void WipedZlibFree(voidpf, voidpf address) {
    if (address == Z_NULL) return;
    unsigned char* block = static_cast<unsigned char*>(address) - kSizeField;
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    OPENSSL_cleanse(block, kSizeField + bytes);
    std::free(block);
}

}  // namespace

EntryReader::EntryReader(package::RandomAccessSource& source) : source_(source) {
    inflater_.zalloc = WipedZlibAlloc;
    inflater_.zfree = WipedZlibFree;
    inflater_.opaque = Z_NULL;
}

EntryReader::~EntryReader() {
    if (inflaterReady_) ::inflateBackEnd(&inflater_);
}

bool EntryReader::Reads(const EntryInfo& info) {
    if (info.encrypted || info.emptyLzma) return false;
    if (info.type == EntryType::kDirectory) return info.size == 0;
    // A link's data is its target, checked as any entry's: what a reader takes for it is what
    // the CRC-32 says was written.
    return info.data.method == kStored || info.data.method == kDeflated;
}

Outcome EntryReader::Read(const EntryInfo& info, const DataSink& sink, package::Failure& failure) {
    failure.entry = PrintableName(info);
    // A folder's stored bytes are nobody's data: no reader looks at them. Deflated ones (Java
    // writes an empty stream for each folder) unzip inflates, and finds them damaged when they
    // do not come to nothing; so are they here.
    if (info.type == EntryType::kDirectory &&
        (info.data.method != kDeflated || info.data.compressedSize == 0)) {
        failure.entry.clear();
        return Outcome::Ok;
    }
    Check check(info, sink, failure);
    Outcome result =
        info.data.method == kStored ? ReadStored(info, check) : ReadDeflated(info, check);
    if (result == Outcome::Ok) result = check.Finish();
    if (result == Outcome::Ok) failure.entry.clear();
    return result;
}

Outcome EntryReader::Fetch(std::uint64_t offset, std::uint64_t limit, Bytes& bytes, Check& check) {
    in_.Reserve(kPiece);
    if (limit <= kSmallEntry)
        return FetchSmall(offset, static_cast<std::size_t>(limit), bytes, check);
    windowSize_ = 0;  // in_ is read into below
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, kPiece));
    const unsigned char* data = nullptr;
    // A source that lends its own bytes writes nothing here: only what it copied in is wiped.
    const std::int64_t got = source_.ReadInPlace(offset, in_.Unwritten(), count, data);
    if (data == in_.data()) in_.Wrote(count);
    if (got < 0) return check.SourceFailed(source_);
    bytes = {data, static_cast<std::size_t>(got)};
    return Outcome::Ok;
}

// Small entries lie side by side: one read of a window of the archive serves many of them, once
// entries are read one after another. After a jump (an entry chosen among others, the first of
// a run) only the entry itself is read: the window's bytes beyond it would be other entries'.
Outcome EntryReader::FetchSmall(std::uint64_t offset, std::size_t count, Bytes& bytes,
                                Check& check) {
    if (offset < windowStart_ || offset + count > windowStart_ + windowSize_) {
        const bool onward = windowSize_ != 0 && offset >= windowStart_ &&
                            offset - windowStart_ <= windowSize_ + kSmallWindow;
        windowSize_ = 0;
        std::size_t wanted = count;
        if (onward && readAheadEnd_ > offset) {
            wanted = static_cast<std::size_t>(std::clamp<std::uint64_t>(
                readAheadEnd_ - offset, count, std::max(count, kSmallWindow)));
        }
        const std::int64_t got = source_.ReadAt(offset, in_.Writable(wanted), wanted);
        if (got < 0) return check.SourceFailed(source_);
        windowStart_ = offset;
        windowSize_ = static_cast<std::size_t>(got);
    }
    const std::size_t from = static_cast<std::size_t>(offset - windowStart_);
    bytes = {in_.data() + from, std::min(count, windowSize_ - std::min(from, windowSize_))};
    return Outcome::Ok;
}

Outcome EntryReader::ReadStored(const EntryInfo& info, Check& check) {
    std::uint64_t offset = info.data.offset;
    std::uint64_t remaining = info.data.compressedSize;
    while (remaining > 0) {
        Bytes bytes;
        if (Outcome result = Fetch(offset, remaining, bytes, check); result != Outcome::Ok) {
            return result;
        }
        if (bytes.size == 0) return check.Truncated();
        if (Outcome result = check.Give(bytes.data, bytes.size); result != Outcome::Ok) {
            return result;
        }
        offset += bytes.size;
        remaining -= bytes.size;
    }
    return Outcome::Ok;
}

namespace {

// What inflateBack's two callbacks share: where the entry's compressed bytes go on, and what
// stopped them when it was not zlib.
struct Inflation {
    std::uint64_t offset = 0;
    std::uint64_t remaining = 0;
    Outcome stopped = Outcome::Ok;
};

}  // namespace

// inflateBack inflates straight into its window and hands each full window on, where inflate
// would copy every piece it produces into its window as well: a copy of all the data, and a
// buffer per reader the size of a piece. The window is ours, so it is wiped like any buffer.
Outcome EntryReader::ReadDeflated(const EntryInfo& info, Check& check) {
    // No compressed bytes at all are no data, as libarchive and zipfile read them, not a stream
    // cut short: whether the entry declares any, its size and CRC-32 tell.
    if (info.data.compressedSize == 0) return Outcome::Ok;
    if (!inflaterReady_) {
        constexpr std::size_t kWindow = std::size_t{1} << MAX_WBITS;
        window_.Reserve(kWindow);
        if (::inflateBackInit(&inflater_, MAX_WBITS, window_.Writable(kWindow)) != Z_OK) {
            return check.NoMemory();
        }
        inflaterReady_ = true;
    }
    struct Callbacks {
        EntryReader& reader;
        Check& check;
        Inflation inflation;
    } callbacks{*this, check, {info.data.offset, info.data.compressedSize, Outcome::Ok}};
    // More input once zlib has used all it had; none (0) once the entry's bytes are all in.
    const in_func in = [](void* opaque, z_const unsigned char** next) -> unsigned {
        auto& state = *static_cast<Callbacks*>(opaque);
        Inflation& inflation = state.inflation;
        if (inflation.remaining == 0) return 0;
        Bytes bytes;
        inflation.stopped =
            state.reader.Fetch(inflation.offset, inflation.remaining, bytes, state.check);
        if (inflation.stopped != Outcome::Ok) return 0;
        if (bytes.size == 0) {
            inflation.stopped = state.check.Truncated();
            return 0;
        }
        *next = const_cast<unsigned char*>(bytes.data);  // zlib never writes it
        inflation.offset += bytes.size;
        inflation.remaining -= bytes.size;
        return static_cast<unsigned>(bytes.size);
    };
    const out_func out = [](void* opaque, unsigned char* data, unsigned size) -> int {
        auto& state = *static_cast<Callbacks*>(opaque);
        state.inflation.stopped = state.check.Give(data, size);
        return state.inflation.stopped == Outcome::Ok ? 0 : 1;
    };
    inflater_.next_in = Z_NULL;
    inflater_.avail_in = 0;
    const int status = ::inflateBack(&inflater_, in, &callbacks, out, &callbacks);
    const Inflation& inflation = callbacks.inflation;
    if (inflation.stopped != Outcome::Ok) return inflation.stopped;
    // The callbacks said nothing, so input ran out: the entry's bytes end before the stream.
    if (status == Z_BUF_ERROR) return check.Truncated();
    if (status == Z_MEM_ERROR) return check.NoMemory();
    if (status != Z_STREAM_END) {
        return check.Damaged(text::Printf("ZIP decompression failed (%d)", status));
    }
    const std::uint64_t remaining = inflation.remaining;
    // The stream must end exactly where the entry's compressed data does: what lies between is
    // data one reader takes for the entry's and another does not.
    const std::uint64_t read =
        info.data.compressedSize - remaining - (inflater_.next_in ? inflater_.avail_in : 0);
    if (read != info.data.compressedSize) {
        return check.Damaged(
            text::Printf("ZIP compressed data is wrong size (read %ju, expected %ju)",
                         static_cast<std::uintmax_t>(read),
                         static_cast<std::uintmax_t>(info.data.compressedSize)));
    }
    return Outcome::Ok;
}

}  // namespace quarn::archive
