#include "archive/localheader.h"

#include <optional>
#include <string_view>

#include "archive/archivestructure.h"
#include "log/text.h"

namespace quarn::archive {

using zip::HasSignature;
using zip::HeaderSizes;
using zip::Le16;
using zip::Le32;
using zip::MeantName;
using zip::ResolveZip64;

Outcome LocalHeaders::Check(DirectoryRecord& record, const DeclaredEntry& declared) {
    std::string tail;
    if (!archive_.Read(record.localHeaderOffset, zip::kLocalHeaderSize, bytes_) ||
        !HasSignature(bytes_, 0, zip::kLocalSignature) ||
        !archive_.Read(record.localHeaderOffset + zip::kLocalHeaderSize,
                       std::size_t{Le16(bytes_, 26)} + Le16(bytes_, 28), tail)) {
        return archive_.Damaged(
            "no local header stands where the central directory places the entry", record.name);
    }
    const std::size_t nameLength = Le16(bytes_, 26);
    const std::string_view extra = std::string_view(tail).substr(nameLength);
    record.dataOffset = record.localHeaderOffset + zip::kLocalHeaderSize + tail.size();
    const std::string meant = MeantName(std::string_view(tail).substr(0, nameLength), extra);
    if (meant != declared.meantName) {
        return archive_.Damaged(
            "the central directory and the local header name the entry differently "
            "(the local header says \"" +
                text::PrintableText(meant) + "\")",
            record.name);
    }
    if (Le16(bytes_, 8) != declared.method) {
        return archive_.Damaged(
            "the central directory and the local header give the entry different "
            "compression methods",
            record.name);
    }
    // Of the flags, only those that change what the entry is must agree: readers that take
    // encryption or the name's encoding from one header or the other would read different
    // entries (unzip tells a differing UTF-8 bit too). Writers differ on the rest between the
    // two headers (a data descriptor marked in one only, the deflate level's hint in the central
    // directory only), and every careful reader reads such an entry whole.
    const std::uint16_t localFlags = Le16(bytes_, 6);
    if ((localFlags & zip::kAgreedFlags) != (declared.flags & zip::kAgreedFlags)) {
        return archive_.Damaged(
            "the central directory and the local header give the entry different flags",
            record.name);
    }
    record.localDescriptor = (localFlags & zip::kDataDescriptorFlag) != 0;
    record.localFlags = localFlags;
    record.localDosTime = Le32(bytes_, 10);
    if (!zip::ExtraFieldsWhole(extra)) {
        return archive_.Damaged("the entry's extra field in the local header is damaged",
                                record.name);
    }
    const std::optional<std::int64_t> unixTime = zip::ExtraUnixTime(extra);
    record.localUnixTimeKnown = unixTime.has_value();
    record.localUnixTime = unixTime.value_or(0);
    // With a data descriptor the local header may leave the CRC-32 and sizes to it, as zeros;
    // what it does state must still agree. Only its own mark counts: a local header that does
    // not announce a descriptor states the entry's sizes, and zeros there are a claim (unzip
    // reads the entry as empty).
    const bool descriptor = record.localDescriptor;
    HeaderSizes sizes{Le32(bytes_, 18), Le32(bytes_, 22), 0};
    const bool resolved = ResolveZip64(extra, sizes, false);
    auto disagrees = [descriptor](std::uint64_t local, std::uint64_t central) {
        return local != central && !(descriptor && local == 0);
    };
    if ((!resolved && !descriptor) || disagrees(Le32(bytes_, 14), declared.crc) ||
        disagrees(sizes.compressed, declared.sizes.compressed) ||
        disagrees(sizes.uncompressed, declared.sizes.uncompressed)) {
        return archive_.Damaged(
            "the central directory and the local header give the entry a different "
            "CRC-32 or size",
            record.name);
    }
    return Outcome::Ok;
}

}  // namespace quarn::archive
