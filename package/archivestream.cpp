#include "package/archivestream.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quarn::package {

ArchiveStream::ArchiveStream(RandomAccessSource& fallback, std::uint64_t size,
                             std::size_t pieceSize, std::size_t pieces)
    : fallback_(fallback),
      size_(size),
      pieceSize_(pieceSize),
      maxBuffers_(std::max<std::size_t>(1, pieces)),
      queue_(platform::WorkQueue::OpenEnded{}, maxBuffers_) {
    // Never reallocated while the reader looks into the buffers.
    buffers_.reserve(maxBuffers_);
}

// The plaintext is the keys themselves: wiped before the memory goes back.
ArchiveStream::~ArchiveStream() {
    writer_.reset();
    for (auto& buffer : buffers_)
        OPENSSL_cleanse(buffer.get(), pieceSize_);
}

unsigned char* ArchiveStream::NextBuffer() {
    // The reader holds as many pieces as there may be buffers: it lets one go first.
    if (!queue_.WaitForRoom()) return nullptr;
    if (!writer_) writer_.emplace(queue_);
    std::unique_lock lock(mutex_);
    // Buffers are added only while the reader lags behind, so memory follows how far.
    while (free_.empty()) {
        if (buffers_.size() < maxBuffers_ && AddBuffer()) continue;
        if (buffers_.empty()) return nullptr;
        // Fewer buffers than the queue allows (memory ran out): one comes back as the reader
        // reads past its piece.
        changed_.wait(lock);
    }
    current_ = free_.back();
    free_.pop_back();
    lock.unlock();
    currentItem_ = queue_.Add();
    (void)writer_->Next();
    return buffers_[current_].get();
}

bool ArchiveStream::AddBuffer() {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[pieceSize_]);
    if (!buffer) {
        maxBuffers_ = buffers_.size();
        return false;
    }
    buffers_.push_back(std::move(buffer));
    free_.push_back(buffers_.size() - 1);
    return true;
}

void ArchiveStream::Publish(std::size_t size) {
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        dropped = readerDone_;
        if (dropped) {
            free_.push_back(current_);
        } else {
            held_.push_back(Piece{produced_, size, current_, currentItem_});
        }
        produced_ += size;
        ++published_;
    }
    writer_->Done();
    if (dropped) queue_.Release(currentItem_);
    changed_.notify_all();
}

void ArchiveStream::Finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    queue_.Close();
    changed_.notify_all();
}

void ArchiveStream::Abort(Outcome result) {
    {
        std::lock_guard lock(mutex_);
        abortResult_ = result;
    }
    queue_.StopAll();
    changed_.notify_all();
}

void ArchiveStream::ReaderDone() {
    std::lock_guard lock(mutex_);
    readerDone_ = true;
    while (!held_.empty())
        ReleaseFront();
}

// With the lock held. Pieces go in their order, so releasing this one releases no other.
void ArchiveStream::ReleaseFront() {
    free_.push_back(held_.front().buffer);
    const std::size_t item = held_.front().item;
    held_.pop_front();
    queue_.Release(item);
    changed_.notify_all();
}

const Failure& ArchiveStream::failure() const {
    return failedInFallback_ ? fallback_.failure() : failure_;
}

std::int64_t ArchiveStream::ReadAt(std::uint64_t offset, unsigned char* out, std::size_t count) {
    return Read(offset, out, count, nullptr);
}

std::int64_t ArchiveStream::ReadInPlace(std::uint64_t offset, unsigned char* out, std::size_t count,
                                        const unsigned char*& data) {
    data = out;
    return Read(offset, out, count, &data);
}

std::int64_t ArchiveStream::Read(std::uint64_t offset, unsigned char* out, std::size_t count,
                                 const unsigned char** inPlace) {
    if (offset >= size_) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    std::size_t done = 0;
    std::unique_lock lock(mutex_);
    // What the last read lent is the reader's no more.
    Consumed(lent_);
    lent_ = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        Piece piece{};
        switch (Locate(lock, at, piece)) {
            case Source::kFailed:
                return -1;
            case Source::kFallback: {
                lock.unlock();
                std::int64_t got = FromFallback(at, out + done, count - done);
                return got < 0 ? -1 : static_cast<std::int64_t>(done) + got;
            }
            case Source::kPiece:
                break;
        }
        const std::size_t skip = static_cast<std::size_t>(at - piece.offset);
        const std::size_t n = std::min(count - done, piece.length - skip);
        // A piece the reader has not read past cannot be released before its next read, so
        // it may read the bytes where they are.
        if (inPlace != nullptr && done == 0 && piece.offset + piece.length > cursor_) {
            *inPlace = buffers_[piece.buffer].get() + skip;
            if (inOrder_) lent_ = at + n;
            return static_cast<std::int64_t>(n);
        }
        std::memcpy(out + done, buffers_[piece.buffer].get() + skip, n);
        done += n;
        if (inOrder_) Consumed(at + n);
    }
    return static_cast<std::int64_t>(done);
}

ArchiveStream::Source ArchiveStream::Locate(std::unique_lock<std::mutex>& lock,
                                            std::uint64_t offset, Piece& piece) {
    for (;;) {
        if (abortResult_ != Outcome::Ok) {
            readResult_ = abortResult_;
            failure_.reason = "the archive was not written to its end";
            return Source::kFailed;
        }
        if (!held_.empty() && offset >= held_.front().offset && offset < produced_) {
            for (const Piece& held : held_) {
                if (offset < held.offset + held.length) {
                    piece = held;
                    return Source::kPiece;
                }
            }
        }
        // Released already, or (while the reader looks at the end first) not written yet.
        if (offset < produced_ || !inOrder_ || finished_) return Source::kFallback;
        WaitForPieceAt(lock, offset);
    }
}

void ArchiveStream::WaitForPieceAt(std::unique_lock<std::mutex>& lock, std::uint64_t offset) {
    // Reading in order, the reader has moved past the pieces before offset: the job may need
    // their buffers to get there.
    Consumed(offset);
    const std::size_t next = published_;
    lock.unlock();
    // The next piece, or the end of the writing (finished or failed), which the caller sees.
    (void)queue_.WaitFor(next);
    lock.lock();
}

// With the lock held: the reader has read up to `end`, and the pieces it has read past go.
void ArchiveStream::Consumed(std::uint64_t end) {
    if (end <= cursor_) return;
    cursor_ = end;
    while (!held_.empty() && held_.front().offset + held_.front().length <= cursor_)
        ReleaseFront();
}

std::int64_t ArchiveStream::FromFallback(std::uint64_t offset, unsigned char* out,
                                         std::size_t count) {
    std::int64_t got = fallback_.ReadAt(offset, out, count);
    if (got < 0) {
        readResult_ = fallback_.readResult();
        failedInFallback_ = true;
    }
    return got;
}

}  // namespace quarn::package
