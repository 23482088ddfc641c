#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "package/failure.h"
#include "package/randomaccesssource.h"
#include "platform/workqueue.h"

namespace quarn::package {

// The archive a job is writing, read on another thread while it is written. The job decrypts
// each piece into a buffer of the stream, writes it and hands it on; the reader takes the pieces
// in order, straight from memory, once it has said that it reads in order (ReadInOrderFromHere):
// the layout it reads by is known before, so the entries' data is all it asks for, each entry
// after the one before. What it asks for before saying so, or behind the pieces still held, comes
// from `fallback`, a view of its own on the package, which gives the same bytes. A few pieces at
// most are held, so memory stays the same whatever the archive's size, and a reader that falls
// behind holds the job back instead of growing.
class ArchiveStream : public RandomAccessSource {
public:
    // size: the archive's length; pieceSize: the job's largest piece; pieces: how many buffers
    // at most.
    ArchiveStream(RandomAccessSource& fallback, std::uint64_t size, std::size_t pieceSize,
                  std::size_t pieces);
    ~ArchiveStream() override;
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    // The job's side. A buffer of pieceSize bytes for the next piece; waits while the reader
    // holds every one. Null when there is no memory for even one.
    unsigned char* NextBuffer();
    // The first `size` bytes of the buffer NextBuffer gave are the archive's next bytes, written.
    void Publish(std::size_t size);
    // No more pieces: every byte was handed on, or (with a result) the job failed, and reads
    // the pieces would have served fail with that result.
    void Finish();
    void Abort(Outcome result);

    // The reader's side: it reads no more, so pieces are dropped as they come.
    void ReaderDone();

    std::uint64_t size() const override { return size_; }
    std::int64_t ReadAt(std::uint64_t offset, unsigned char* out, std::size_t count) override;
    // Bytes of a piece are lent where they lie (up to the piece's end), valid until the next
    // read.
    std::int64_t ReadInPlace(std::uint64_t offset, unsigned char* out, std::size_t count,
                             const unsigned char*& data) override;
    void ReadInOrderFromHere() override { inOrder_ = true; }
    Outcome readResult() const override { return readResult_; }
    const Failure& failure() const override;

private:
    struct Piece {
        std::uint64_t offset;
        std::size_t length;
        std::size_t buffer;
        std::size_t item;  // its number in the queue
    };
    enum class Source { kPiece, kFallback, kFailed };

    std::int64_t Read(std::uint64_t offset, unsigned char* out, std::size_t count,
                      const unsigned char** inPlace);
    Source Locate(std::unique_lock<std::mutex>& lock, std::uint64_t offset, Piece& piece);
    void WaitForPieceAt(std::unique_lock<std::mutex>& lock, std::uint64_t offset);
    void Consumed(std::uint64_t end);
    void ReleaseFront();
    bool AddBuffer();
    std::int64_t FromFallback(std::uint64_t offset, unsigned char* out, std::size_t count);

    RandomAccessSource& fallback_;
    const std::uint64_t size_;
    const std::size_t pieceSize_;
    std::size_t maxBuffers_;
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;

    // The pieces are the items of the one work queue: the job adds each and makes it as the
    // queue's worker, at most as many ahead of the reader as there are buffers; the reader,
    // its consumer, waits for the next one and releases each once it has read past it. A
    // failed job is the queue's stop.
    platform::WorkQueue queue_;
    std::optional<platform::WorkQueue::Worker> writer_;  // the job's hold, from its first piece

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> held_;         // handed on, not yet released by the reader; in order
    std::vector<std::size_t> free_;  // buffers the job may take
    std::size_t current_ = 0;        // the buffer the job is filling
    std::size_t currentItem_ = 0;    // and the piece it fills
    std::size_t published_ = 0;      // pieces handed on so far
    std::uint64_t produced_ = 0;     // bytes handed on so far
    bool finished_ = false;
    bool readerDone_ = false;
    Outcome abortResult_ = Outcome::Ok;
    std::uint64_t cursor_ = 0;  // where in-order reading has come to; pieces behind it go
    std::uint64_t lent_ = 0;    // the end of what the last read lent in place, read past once
                                // the reader reads again

    // The reader's own state, touched by its thread only.
    // Set once the reader says it goes through the archive in order from here on: pieces behind
    // it are released from then. Before that, what is not written yet comes from the fallback.
    bool inOrder_ = false;
    Outcome readResult_ = Outcome::Ok;
    Failure failure_;
    bool failedInFallback_ = false;
};

}  // namespace quarn::package
