/*
 * Feeds an archive to libarchive's seekable ZIP reader through read, seek and skip callbacks over
 * a RandomAccessSource, and turns what it reports into Outcome codes with reasons. Open has to
 * come first: it fixes visibleSize_, sizes buffer_ and installs the callbacks, which then share
 * position_ and readSize_. After that Next moves to an entry and ReadData gives its pieces.
 * ReadEntryData streams one entry to a sink and checks its length, while ListWithLibarchive walks
 * the headers alone. A failed read of the source sets readFailed_, so that it is reported as such
 * and not as a damaged archive.
 */
#include "tests/support/libarchivereader.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "archive/archiveend.h"
#include "package/outcome.h"

namespace quarn::testsupport {

using archive::ArchiveEnd;
using archive::FindArchiveEnd;
using archive::kEndRecordSize;
namespace {

// Bytes handed to libarchive per read.
constexpr std::size_t kReadSize = 256 * 1024;
constexpr std::size_t kFirstReadSize = 4 * 1024;

// libarchive says so only in words; the method number is part of the same sentence.
constexpr std::string_view kUnsupportedMethod = "Unsupported ZIP compression method";

}  // namespace

// previous_ is set from utf8_, so utf8_ has to stay declared before it. When the C.UTF-8 locale
// cannot be had, utf8_ is null and the thread's locale is left as it was.
Utf8ThreadLocale::Utf8ThreadLocale()
    : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))),
      previous_(utf8_ ? ::uselocale(utf8_) : static_cast<locale_t>(0)) {}

// Has to run on the thread that ran the constructor, as uselocale acts on the calling thread
// alone. The old locale goes back before utf8_ is freed, because a locale still in use must not be
// freed.
Utf8ThreadLocale::~Utf8ThreadLocale() {
    if (!utf8_) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
}

LibarchiveReader::LibarchiveReader(package::RandomAccessSource& source) : source_(source) {}

LibarchiveReader::~LibarchiveReader() {
    if (archive_) archive_read_free(archive_);
}

Outcome LibarchiveReader::Open(package::Failure& failure) {
    std::string& detail = failure.reason;
    archive_ = archive_read_new();
    if (!archive_) {
        detail = "out of memory";
        return Outcome::OutOfMemory;
    }
    archive_read_support_format_zip_seekable(archive_);
    // Comes before the buffer is sized and the archive opened, since both depend on visibleSize_:
    // the reads and seeks that opening sets off are bounded by it.
    if (Outcome result = ShowArchiveUpToItsEnd(failure); result != Outcome::Ok) return result;
    // Never more than the archive: a small one needs no large buffer to fill and wipe.
    buffer_.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(visibleSize_, 1, kReadSize)));
    archive_read_set_callback_data(archive_, this);
    archive_read_set_read_callback(archive_, &ReadCallback);
    archive_read_set_seek_callback(archive_, &SeekCallback);
    archive_read_set_skip_callback(archive_, &SkipCallback);
    if (archive_read_open1(archive_) != ARCHIVE_OK) {
        detail = FailureDetail();
        return FailureResult();
    }
    return Outcome::Ok;
}

// libarchive looks for the end record only in the archive's last 16 KiB, so a longer comment
// hides it. The reader is shown the archive as far as its end record, the comment cut off and
// its length given as none; where the record lies is known from the archive's own end.
Outcome LibarchiveReader::ShowArchiveUpToItsEnd(package::Failure& failure) {
    visibleSize_ = source_.size();
    // An empty source has no end record to find. Open still gives the buffer one byte, and the
    // first read reports the end at once.
    if (visibleSize_ == 0) return Outcome::Ok;
    ArchiveEnd end;
    if (Outcome result = FindArchiveEnd(source_, end, failure); result != Outcome::Ok) {
        return result;
    }
    // The comment length is the last two bytes of the end record. With a 22-byte record at offset
    // 900 and a 100-byte comment, the visible size becomes 922 and the two bytes to blank lie at
    // 920.
    visibleSize_ = end.recordOffset + kEndRecordSize;
    if (end.commentLength > 0) commentLengthAt_ = end.recordOffset + kEndRecordSize - 2;
    return Outcome::Ok;
}

LibarchiveReader::Step LibarchiveReader::Next(archive_entry*& entry) {
    const int status = archive_read_next_header(archive_, &entry);
    if (status == ARCHIVE_EOF) return Step::kEnd;
    // The only warning of a ZIP header is a name that would not convert, and names are taken
    // from the central directory, not from libarchive.
    return status == ARCHIVE_OK || status == ARCHIVE_WARN ? Step::kEntry : Step::kFailed;
}

// The bytes stay libarchive's and hold only until its next read, so a caller uses or copies them
// before calling again.
std::int64_t LibarchiveReader::ReadData(const void*& data, std::size_t& size) {
    la_int64_t offset = 0;
    int status = ARCHIVE_OK;
    // An empty block is not the end: the inflater gives one when its input ran out just before
    // a read boundary, and the entry goes on with the next block.
    do {
        status = archive_read_data_block(archive_, &data, &size, &offset);
    } while (status == ARCHIVE_OK && size == 0);
    if (status == ARCHIVE_EOF) return 0;
    // A mere warning is a failure here, unlike in Next.
    if (status != ARCHIVE_OK) return -1;
    return static_cast<std::int64_t>(size);
}

// Goes from the most certain cause to the least: the source's own result, then the unsupported
// method, known by its wording, then lack of memory. Whatever is left counts as damage to the
// archive.
Outcome LibarchiveReader::FailureResult() const {
    if (readFailed_) return source_.readResult();
    std::string_view text = archive_ && archive_error_string(archive_)
                                ? std::string_view(archive_error_string(archive_))
                                : std::string_view();
    if (text.starts_with(kUnsupportedMethod)) return Outcome::UnsupportedMethod;
    if (archive_errno(archive_) == ENOMEM) return Outcome::OutOfMemory;
    return Outcome::ArchiveDamaged;
}

std::string LibarchiveReader::FailureDetail() const {
    if (readFailed_) return source_.failure().reason;
    const char* text = archive_ ? archive_error_string(archive_) : nullptr;
    return text ? text : "the archive cannot be read";
}

long LibarchiveReader::ReadCallback(struct archive* archive, void* self, const void** buffer) {
    auto* reader = static_cast<LibarchiveReader*>(self);
    // Zero tells libarchive that the data ends here. A seek may have gone past the visible end, so
    // this check also keeps the subtraction below from wrapping around.
    if (reader->position_ >= reader->visibleSize_) return 0;
    // After a seek the reads ask for 4 KiB, 8 KiB, 16 KiB and so on up to the buffer's size. For
    // an archive of 1,000 bytes the buffer is smaller than the first step, and one read asks for
    // all of it.
    const std::size_t wanted =
        std::min(std::max(reader->readSize_, kFirstReadSize), reader->buffer_.size());
    reader->readSize_ = std::min(wanted * 2, reader->buffer_.size());
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(wanted, reader->visibleSize_ - reader->position_));
    // Copied, never lent in place: libarchive holds on to what it was given across entries,
    // while the entry reader on the same source reads the entries between them, and a lent span
    // is the source's only until its next read.
    std::int64_t got = reader->source_.ReadAt(reader->position_, reader->buffer_.data(), count);
    if (got < 0) {
        // Stays set for the rest of the reader's life, so FailureResult and FailureDetail go on
        // naming the source's failure, whatever libarchive makes of it.
        reader->readFailed_ = true;
        archive_set_error(archive, EIO, "%s", reader->source_.failure().reason.c_str());
        return -1;
    }
    const std::uint64_t start = reader->position_;
    // Moves on by what came, not by what was asked for, so that a short read is continued at the
    // right byte.
    reader->position_ += static_cast<std::uint64_t>(got);
    *buffer = reader->HideCommentLength(start, static_cast<std::size_t>(got));
    return static_cast<long>(got);
}

// The two length bytes may fall into different reads, so each is blanked on its own. With the
// field at 920, a read of 921 bytes from 0 blanks only byte 920, and the next read, starting at
// 921, blanks its first byte.
const unsigned char* LibarchiveReader::HideCommentLength(std::uint64_t start, std::size_t size) {
    if (commentLengthAt_ == 0 || commentLengthAt_ + 2 <= start ||
        commentLengthAt_ >= start + size) {
        return buffer_.data();
    }
    for (std::uint64_t at = commentLengthAt_; at < commentLengthAt_ + 2; ++at) {
        if (at >= start && at < start + size) buffer_[static_cast<std::size_t>(at - start)] = 0;
    }
    return buffer_.data();
}

// Offsets count within the visible part, so a seek from the end starts at the end record's end,
// not at the comment's. Any whence other than SEEK_CUR and SEEK_END counts from the start.
std::int64_t LibarchiveReader::SeekCallback(struct archive*, void* self, std::int64_t offset,
                                            int whence) {
    auto* reader = static_cast<LibarchiveReader*>(self);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(reader->position_);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(reader->visibleSize_);
    std::int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    // A seek to where the reader already stands does not break up a run of reads, so the read size
    // keeps growing.
    if (static_cast<std::uint64_t>(target) != reader->position_) reader->readSize_ = 0;
    reader->position_ = static_cast<std::uint64_t>(target);
    return target;
}

// Never skips beyond the visible end, and returns how far it really went, which may be less than
// was asked for.
std::int64_t LibarchiveReader::SkipCallback(struct archive*, void* self, std::int64_t request) {
    auto* reader = static_cast<LibarchiveReader*>(self);
    if (request <= 0 || reader->position_ >= reader->visibleSize_) return 0;
    std::uint64_t skipped = std::min<std::uint64_t>(static_cast<std::uint64_t>(request),
                                                    reader->visibleSize_ - reader->position_);
    reader->position_ += skipped;
    reader->readSize_ = 0;
    return static_cast<std::int64_t>(skipped);
}

// Pairs entries by order alone: the name libarchive gives is not compared with info, so the caller
// has to go through its list in the order libarchive gives the entries.
Outcome NextListedEntry(LibarchiveReader& reader, const archive::EntryInfo& info,
                        package::Failure& failure) {
    archive_entry* entry = nullptr;
    LibarchiveReader::Step step = reader.Next(entry);
    if (step == LibarchiveReader::Step::kEntry) return Outcome::Ok;
    failure.entry = archive::PrintableName(info);
    if (step == LibarchiveReader::Step::kEnd) {
        failure.reason = "the archive ended before this entry";
        return Outcome::ArchiveDamaged;
    }
    failure.reason = reader.FailureDetail();
    return reader.FailureResult();
}

// failure.entry is filled in before anything can go wrong, so every early return names the entry,
// a refusal by the sink included. Success clears it again.
Outcome ReadEntryData(LibarchiveReader& reader, const archive::EntryInfo& info,
                      const archive::DataSink& sink, package::Failure& failure) {
    failure.entry = archive::PrintableName(info);
    if (info.encrypted) {
        failure.reason = "the entry is encrypted inside the ZIP archive";
        return Outcome::EncryptedEntry;
    }
    // Counts as read without asking libarchive for any data, so the sink is not called.
    if (info.emptyLzma) {
        failure.entry.clear();
        return Outcome::Ok;
    }
    std::uint64_t total = 0;
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        std::int64_t got = reader.ReadData(data, size);
        if (got == 0) break;
        if (got < 0) {
            failure.reason = reader.FailureDetail();
            return reader.FailureResult();
        }
        total += size;
        // Checked before the sink sees the piece, so it never gets more than the declared size.
        // With 10 bytes declared and two pieces of 6, the first is passed on and the second is
        // refused at a total of 12.
        if (info.sizeKnown && total > info.size) {
            failure.reason =
                "more data than the " + std::to_string(info.size) + " bytes the archive declares";
            return Outcome::ArchiveDamaged;
        }
        if (Outcome result = sink(data, size); result != Outcome::Ok) return result;
    }
    // Only too few bytes can get here, as too many were refused in the loop. Without a declared
    // size the count is not judged.
    if (info.sizeKnown && total != info.size) {
        failure.reason = std::to_string(total) + " bytes where the archive declares " +
                         std::to_string(info.size);
        return Outcome::ArchiveDamaged;
    }
    failure.entry.clear();
    return Outcome::Ok;
}

namespace {

// Hard links are asked about first, because libarchive marks them by their target and not by a
// file type of their own.
archive::EntryType TypeOf(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) return archive::EntryType::kOther;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            return archive::EntryType::kFile;
        case AE_IFDIR:
            return archive::EntryType::kDirectory;
        case AE_IFLNK:
            return archive::EntryType::kSymbolicLink;
        default:
            return archive::EntryType::kOther;
    }
}

}  // namespace

// On failure, entries keeps the headers read before it, so the outcome has to be looked at before
// the list is taken as complete.
Result ListWithLibarchive(package::RandomAccessSource& source,
                          std::vector<archive::EntryInfo>& entries) {
    entries.clear();
    Result result;
    LibarchiveReader reader(source);
    result.outcome = reader.Open(result.failure);
    while (result.outcome == Outcome::Ok) {
        archive_entry* entry = nullptr;
        LibarchiveReader::Step step = reader.Next(entry);
        if (step == LibarchiveReader::Step::kEnd) break;
        if (step == LibarchiveReader::Step::kFailed) {
            result.failure.reason = reader.FailureDetail();
            result.outcome = reader.FailureResult();
            break;
        }
        archive::EntryInfo info;
        const char* name = archive_entry_pathname(entry);
        info.name = name != nullptr ? name : "";
        info.type = TypeOf(entry);
        info.sizeKnown = archive_entry_size_is_set(entry) != 0;
        info.size = info.sizeKnown ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
        info.mtimeKnown = archive_entry_mtime_is_set(entry) != 0;
        info.mtime = info.mtimeKnown ? archive_entry_mtime(entry) : 0;
        // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0104755
        // becomes 04755.
        info.mode = static_cast<std::uint16_t>(
            (archive_entry_perm(entry) | (archive_entry_mode(entry) & (S_ISUID | S_ISGID))) &
            07777);
        info.encrypted = archive_entry_is_encrypted(entry) != 0;
        entries.push_back(std::move(info));
    }
    return result;
}

}  // namespace quarn::testsupport
