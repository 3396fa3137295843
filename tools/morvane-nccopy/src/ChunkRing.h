// The chunks in flight between the main thread, which reads and writes them
// through netCDF and HDF5, and the pool, which does their byte work. Chunks
// are read ahead while a byte budget allows and written in the order they
// were read. Buffers go round: a written chunk's two, and the one a
// finished chunk no longer needs while it waits for its turn, serve the
// next chunks.
#pragma once

#include "Codec.h"
#include "Pool.h"

#include <hdf5.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mvcopy {

struct Chunk;

/// Where a chunk comes from and goes: a variable of the output.
class ChunkSink {
public:
    virtual ~ChunkSink() = default;
    /// The byte work, on a pool thread; may throw (the ring keeps it).
    virtual void Make(Chunk& chunk) const = 0;
    /// The write, on the main thread, in order.
    virtual void Write(Chunk& chunk) = 0;
    /// The variable's name, for messages.
    virtual const std::string& Name() const = 0;
};

/// One chunk: the bytes in `buf[values]` (`bytes` of them), its place in
/// the dataset, and what the pool made of it.
struct Chunk {
    std::shared_ptr<ChunkSink> sink;
    Buffer buf[2];
    int values = 0;
    std::size_t bytes = 0;
    std::vector<hsize_t> offset;
    bool stored = false;     // `buf[values]` holds the input's chunk as stored
    bool inShuffle = false;  // ... shuffled by the input's pipeline
    unsigned mask = 0;       // ... with these of its filters skipped
    // The ring's: set by the job under the ring's lock.
    bool done = false;
    std::exception_ptr error;
};

class ChunkRing {
public:
    /// `budget`: bytes that the chunks' buffers may hold together; one
    /// chunk larger than that still runs, alone.
    ChunkRing(Pool& pool, std::size_t budget);
    /// Waits for every job it submitted (on every path: no job outlives the
    /// chunk it works on); after a failure, jobs not yet started do nothing.
    ~ChunkRing();
    ChunkRing(const ChunkRing&) = delete;
    ChunkRing& operator=(const ChunkRing&) = delete;

    /// A chunk whose two buffers hold `room` bytes each, for the caller to
    /// fill. Writes finished chunks, in order, until the budget allows it.
    /// @throws CopyError for a failed chunk or write; std::bad_alloc
    Chunk& Acquire(std::size_t room);
    /// Hands the acquired chunk to the pool.
    void Submit();
    /// Writes every chunk in flight, in order.
    void Finish();
    /// The most bytes the buffers held at once.
    std::size_t PeakBytes() const { return peak_; }

private:
    void WriteFront();
    void WriteDone();
    void Harvest();
    // The spare buffers that serve a chunk of `room` best, and the bytes
    // they must grow by.
    std::size_t Pick(std::size_t room, std::size_t (&picked)[2]) const;

    Pool& pool_;
    std::size_t budget_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Chunk>> flight_;  // submitted, in order
    std::vector<std::unique_ptr<Chunk>> idle_;   // without buffers
    std::vector<Buffer> spare_;
    std::unique_ptr<Chunk> acquired_;
    std::atomic<bool> stopping_{false};  // a failure: jobs not started skip their work
    std::size_t held_ = 0;               // the capacity of every buffer, spares included
    std::size_t peak_ = 0;
};

}  // namespace mvcopy
