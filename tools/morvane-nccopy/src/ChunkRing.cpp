/*
 * Moves chunks through a cycle: Acquire hands the caller a chunk with two buffers, Submit queues
 * its byte work on the pool, and WriteFront waits for the oldest chunk, writes it and returns its
 * buffers to the spares. The caller must fill the acquired chunk before Submit. The mutex guards
 * the `done` flag that jobs set; the queue, the spares and the byte counts are touched only by the
 * calling thread, so they need no lock there.
 */
#include "ChunkRing.h"

#include "Copy.h"

#include <algorithm>

namespace mvcopy {
namespace {

// Read-ahead stops here too, however small the chunks: the count only
// bounds the bookkeeping, the budget bounds the memory.
constexpr std::size_t kMostInFlight = 4096;

}  // namespace

ChunkRing::ChunkRing(Pool& pool, std::size_t budget) : pool_(pool), budget_(budget) {}

ChunkRing::~ChunkRing() {
    // Set before waiting, so queued jobs skip Make yet still mark their chunk done, which ends the
    // wait.
    stopping_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] {
        return std::all_of(flight_.begin(), flight_.end(),
                           [](const std::unique_ptr<Chunk>& c) { return c->done; });
    });
}

std::size_t ChunkRing::Pick(std::size_t room, std::size_t (&picked)[2]) const {
    const std::size_t none = spare_.size();
    picked[0] = picked[1] = none;
    // Best: the smallest that holds `room`; else the largest.
    const auto better = [&](std::size_t a, std::size_t b) {
        // `none` is one past the last index, so it must be ruled out before indexing.
        if (b == none) return true;
        const std::size_t ca = spare_[a].Capacity();
        const std::size_t cb = spare_[b].Capacity();
        if ((ca >= room) != (cb >= room)) return ca >= room;
        return ca >= room ? ca < cb : ca > cb;
    };
    for (std::size_t i = 0; i < spare_.size(); ++i) {
        if (better(i, picked[0])) {
            picked[1] = picked[0];
            picked[0] = i;
        } else if (better(i, picked[1])) {
            picked[1] = i;
        }
    }
    std::size_t grow = 0;
    // For a room of 100 and spares of 60, 80 and 120, the picks are 120 and 80, and the growth is
    // 0 + 20 = 20.
    for (const std::size_t k : picked) {
        const std::size_t have = k == none ? 0 : spare_[k].Capacity();
        grow += have < room ? room - have : 0;
    }
    return grow;
}

void ChunkRing::Harvest() {
    // A chunk that is done needs only the buffer of its result until its
    // turn comes.
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : flight_) {
        if (!c->done || c->error) continue;
        // `values` names the result, so the other buffer is free. Later passes meet the same chunk
        // again; the capacity test skips a buffer already taken.
        Buffer& other = c->buf[1 - c->values];
        if (other.Capacity() > 0) spare_.push_back(std::move(other));
    }
}

Chunk& ChunkRing::Acquire(std::size_t room) {
    std::size_t picked[2];
    for (;;) {
        WriteDone();
        Harvest();
        std::size_t grow = Pick(room, picked);
        if (held_ + grow > budget_) {
            // Spares this chunk will not use count too: drop them first.
            std::vector<Buffer> kept;
            for (std::size_t i = 0; i < spare_.size(); ++i) {
                if (i == picked[0] || i == picked[1]) {
                    kept.push_back(std::move(spare_[i]));
                } else {
                    held_ -= spare_[i].Capacity();
                }
            }
            spare_ = std::move(kept);
            // Compacting the spares shifted their indexes, so the old picks no longer apply.
            grow = Pick(room, picked);
        }
        // With nothing in flight no write could free more, so the chunk goes ahead even over
        // budget.
        if (flight_.empty() || (flight_.size() < kMostInFlight && held_ + grow <= budget_)) break;
        WriteFront();
    }
    if (idle_.empty()) {
        acquired_ = std::make_unique<Chunk>();
    } else {
        acquired_ = std::move(idle_.back());
        idle_.pop_back();
    }
    Chunk& c = *acquired_;
    for (int b = 0; b < 2; ++b) {
        if (picked[b] < spare_.size()) c.buf[b] = std::move(spare_[picked[b]]);
    }
    spare_.erase(std::remove_if(spare_.begin(), spare_.end(),
                                [](const Buffer& b) { return b.Capacity() == 0; }),
                 spare_.end());
    for (Buffer& b : c.buf) {
        const std::size_t before = b.Capacity();
        b.Reserve(room);
        // Reused capacity is already in `held_`; only the growth is added.
        held_ += b.Capacity() - before;
    }
    peak_ = std::max(peak_, held_);
    // A recycled chunk still carries its last round's state. No lock is needed, as no job knows
    // the chunk yet.
    c.values = 0;
    c.bytes = 0;
    c.stored = false;
    c.inShuffle = false;
    c.mask = 0;
    c.done = false;
    c.error = nullptr;
    return c;
}

void ChunkRing::Submit() {
    // The job keeps a raw pointer, which stays valid because moving the unique_ptr into the queue
    // does not move the Chunk.
    Chunk* c = acquired_.get();
    pool_.Submit([this, c] {
        try {
            if (!stopping_) c->sink->Make(*c);
        } catch (...) {
            c->error = std::current_exception();
        }
        // Notified under the lock: once it is released the ring may end.
        const std::lock_guard<std::mutex> lock(mutex_);
        c->done = true;
        changed_.notify_all();
    });
    // Submitted: from here on only the job sets `done`.
    flight_.push_back(std::move(acquired_));
}

void ChunkRing::WriteDone() {
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (flight_.empty() || !flight_.front()->done) return;
        }
        WriteFront();
    }
}

void ChunkRing::WriteFront() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Callers make sure the queue is not empty, since the predicate reads its front.
        changed_.wait(lock, [this] { return flight_.front()->done; });
    }
    std::unique_ptr<Chunk> c = std::move(flight_.front());
    flight_.pop_front();
    // Taken out of the chunk so that an idle one does not keep its dataset open.
    const std::shared_ptr<ChunkSink> sink = std::move(c->sink);
    if (c->error) {
        // Rethrown here only to put the variable's name before the message.
        try {
            std::rethrow_exception(c->error);
        } catch (const CopyError& e) {
            throw CopyError(sink->Name() + ": " + e.what());
        } catch (const std::bad_alloc&) {
            throw CopyError(sink->Name() + ": out of memory");
        } catch (const std::exception& e) {
            throw CopyError(sink->Name() + ": " + e.what());
        }
    }
    sink->Write(*c);
    for (Buffer& b : c->buf) {
        if (b.Capacity() > 0) spare_.push_back(std::move(b));
    }
    idle_.push_back(std::move(c));
}

void ChunkRing::Finish() {
    while (!flight_.empty()) WriteFront();
}

}  // namespace mvcopy
