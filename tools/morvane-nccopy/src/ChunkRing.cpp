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
    stopping_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] {
        return std::all_of(flight_.begin(), flight_.end(),
                           [](const std::unique_ptr<Chunk>& c) { return c->done; });
    });
}

std::size_t ChunkRing::Growth(const Chunk& c, std::size_t room) {
    std::size_t grow = 0;
    for (const Buffer& b : c.buf) grow += b.Capacity() < room ? room - b.Capacity() : 0;
    return grow;
}

void ChunkRing::ReleaseIdle() {
    for (auto& c : idle_) {
        for (Buffer& b : c->buf) {
            held_ -= b.Capacity();
            b.Release();
        }
    }
}

Chunk& ChunkRing::Acquire(std::size_t room) {
    for (;;) {
        WriteDone();
        // The idle chunk that needs the least growth.
        auto best = idle_.end();
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (best == idle_.end() || Growth(**it, room) < Growth(**best, room)) best = it;
        }
        const std::size_t grow = best == idle_.end() ? 2 * room : Growth(**best, room);
        if (held_ + grow > budget_ && grow > 0) {
            // Buffers no chunk uses count too: drop them first (the chosen
            // one's included, which then grows from nothing).
            ReleaseIdle();
        }
        const std::size_t need = best == idle_.end() ? 2 * room : Growth(**best, room);
        if (flight_.empty() || (flight_.size() < kMostInFlight && held_ + need <= budget_)) {
            if (best == idle_.end()) {
                acquired_ = std::make_unique<Chunk>();
            } else {
                acquired_ = std::move(*best);
                idle_.erase(best);
            }
            break;
        }
        WriteFront();
    }
    Chunk& c = *acquired_;
    for (Buffer& b : c.buf) {
        const std::size_t before = b.Capacity();
        b.Reserve(room);
        held_ += b.Capacity() - before;
    }
    peak_ = std::max(peak_, held_);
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
        changed_.wait(lock, [this] { return flight_.front()->done; });
    }
    std::unique_ptr<Chunk> c = std::move(flight_.front());
    flight_.pop_front();
    const std::shared_ptr<ChunkSink> sink = std::move(c->sink);
    if (c->error) {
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
    idle_.push_back(std::move(c));
}

void ChunkRing::Finish() {
    while (!flight_.empty()) WriteFront();
}

}  // namespace mvcopy
