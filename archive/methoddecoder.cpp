#include "archive/methoddecoder.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "archive/libarchivecalls.h"
#include "archive/zipfields.h"

namespace quarn::archive {
namespace {

// Bytes handed to libarchive per read: little at first, for a small entry, doubling from there.
constexpr std::size_t kReadSize = 256 * 1024;
constexpr std::size_t kFirstReadSize = 4 * 1024;

constexpr std::uint16_t kBzip2 = 12;
constexpr std::uint16_t kLzma = 14;
constexpr std::uint16_t kZstandard = 93;
constexpr std::uint16_t kXz = 95;
constexpr std::uint16_t kPpmd = 98;
// The method's own options (the deflate level, LZMA's end marker): all of the flags that the
// entry's bytes are decoded by.
constexpr std::uint16_t kMethodOptionFlags = 0x0006;

struct ArchiveFree {
    void operator()(struct archive* reader) const { Libarchive()->readFree(reader); }
};

void Put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Put64(std::string& out, std::uint64_t value) {
    Put32(out, static_cast<std::uint32_t>(value));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}

// A local header that says of the entry only what decoding it needs: the method and its
// options, the CRC-32 and both sizes (in a ZIP64 field where they do not fit), and a name of one
// byte. No data descriptor, no encryption: those were judged from the archive's own headers.
std::string LocalHeaderFor(const EntryInfo& info) {
    const bool zip64 = info.size >= zip::kInExtra || info.data.compressedSize >= zip::kInExtra;
    std::string header(zip::kLocalSignature, 4);
    Put16(header, zip64 ? 45 : 20);  // the version needed to read it
    Put16(header, info.data.flags & kMethodOptionFlags);
    Put16(header, info.data.method);
    Put32(header, 0);  // time and date
    Put32(header, info.data.crc);
    Put32(header, zip64 ? zip::kInExtra : static_cast<std::uint32_t>(info.data.compressedSize));
    Put32(header, zip64 ? zip::kInExtra : static_cast<std::uint32_t>(info.size));
    Put16(header, 1);
    Put16(header, zip64 ? 20 : 0);
    header.push_back('x');
    if (zip64) {
        Put16(header, zip::kZip64ExtraId);
        Put16(header, 16);
        Put64(header, info.size);
        Put64(header, info.data.compressedSize);
    }
    return header;
}

}  // namespace

MethodDecoder::MethodDecoder(package::RandomAccessSource& source) : source_(source) {}

MethodDecoder::~MethodDecoder() = default;

bool MethodDecoder::Decodes(std::uint16_t method) {
    if (method != kBzip2 && method != kLzma && method != kXz && method != kZstandard &&
        method != kPpmd) {
        return false;
    }
    const LibarchiveCalls* calls = Libarchive();
    if (calls == nullptr) return false;
    switch (method) {
        case kBzip2:
            return calls->bzlibVersion() != nullptr;
        case kLzma:
        case kXz:
            return calls->liblzmaVersion() != nullptr;
        case kZstandard:
            return calls->libzstdVersion() != nullptr;
        default:  // PPMd, libarchive's own
            return true;
    }
}

Outcome MethodDecoder::Read(const EntryInfo& info, const DataSink& sink,
                            package::Failure& failure) {
    failure.entry = PrintableName(info);
    header_ = LocalHeaderFor(info);
    dataOffset_ = info.data.offset;
    dataSize_ = info.data.compressedSize;
    position_ = 0;
    readSize_ = 0;
    readFailed_ = false;
    // Never more than the entry: a small one needs no large buffer to fill and wipe.
    buffer_.resize(static_cast<std::size_t>(
        std::clamp<std::uint64_t>(header_.size() + dataSize_, 1, kReadSize)));
    // Decodes() said the calls are there.
    const LibarchiveCalls& calls = *Libarchive();
    std::unique_ptr<struct archive, ArchiveFree> reader(calls.readNew());
    if (!reader) {
        failure.reason = "out of memory";
        return Outcome::OutOfMemory;
    }
    calls.supportZipStreamable(reader.get());
    if (calls.readOpen(reader.get(), this, nullptr, &ReadCallback, nullptr) != ARCHIVE_OK) {
        return FailureOf(reader.get(), failure);
    }
    Outcome result = Decode(reader.get(), info, sink, failure);
    if (result == Outcome::Ok) failure.entry.clear();
    return result;
}

Outcome MethodDecoder::Decode(struct archive* reader, const EntryInfo& info, const DataSink& sink,
                              package::Failure& failure) {
    archive_entry* entry = nullptr;
    const LibarchiveCalls& calls = *Libarchive();
    const int status = calls.readNextHeader(reader, &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return FailureOf(reader, failure);
    std::uint64_t total = 0;
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int got = calls.readDataBlock(reader, &data, &size, &offset);
        if (got == ARCHIVE_EOF) break;
        if (got != ARCHIVE_OK) return FailureOf(reader, failure);
        // An empty block is not the end: a decoder gives one when its input ran out just
        // before a read boundary, and the entry goes on with the next block.
        if (size == 0) continue;
        total += size;
        if (total > info.size) {
            failure.reason =
                "more data than the " + std::to_string(info.size) + " bytes the archive declares";
            return Outcome::ArchiveDamaged;
        }
        if (Outcome result = sink(data, size); result != Outcome::Ok) return result;
    }
    if (total != info.size) {
        failure.reason = std::to_string(total) + " bytes where the archive declares " +
                         std::to_string(info.size);
        return Outcome::ArchiveDamaged;
    }
    return Outcome::Ok;
}

Outcome MethodDecoder::FailureOf(struct archive* reader, package::Failure& failure) const {
    if (readFailed_) {
        failure.reason = source_.failure().reason;
        return source_.readResult();
    }
    const LibarchiveCalls& calls = *Libarchive();
    const char* text = calls.errorString(reader);
    failure.reason = text != nullptr ? text : "the entry's data cannot be decoded";
    return calls.errnoOf(reader) == ENOMEM ? Outcome::OutOfMemory : Outcome::ArchiveDamaged;
}

long MethodDecoder::ReadCallback(struct archive* reader, void* self, const void** buffer) {
    auto* decoder = static_cast<MethodDecoder*>(self);
    const std::uint64_t shown = decoder->header_.size() + decoder->dataSize_;
    if (decoder->position_ >= shown) return 0;
    const std::size_t wanted =
        std::min(std::max(decoder->readSize_, kFirstReadSize), decoder->buffer_.size());
    decoder->readSize_ = std::min(wanted * 2, decoder->buffer_.size());
    std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted, shown - decoder->position_));
    std::size_t filled = 0;
    if (decoder->position_ < decoder->header_.size()) {
        filled = std::min(count, decoder->header_.size() - decoder->position_);
        std::copy_n(decoder->header_.data() + decoder->position_, filled, decoder->buffer_.data());
    }
    if (filled < count) {
        const std::uint64_t at =
            decoder->dataOffset_ + (decoder->position_ + filled - decoder->header_.size());
        // Copied, never lent in place: libarchive keeps what it was given until it asks again.
        const std::int64_t got =
            decoder->source_.ReadAt(at, decoder->buffer_.data() + filled, count - filled);
        if (got < 0) {
            decoder->readFailed_ = true;
            Libarchive()->setError(reader, EIO, "%s", decoder->source_.failure().reason.c_str());
            return -1;
        }
        count = filled + static_cast<std::size_t>(got);
    }
    decoder->position_ += count;
    *buffer = decoder->buffer_.data();
    return static_cast<long>(count);
}

}  // namespace quarn::archive
