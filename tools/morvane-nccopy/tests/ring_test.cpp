// The chunk ring alone: chunks written in the order they were read, the
// buffers under the byte budget (one chunk over it still runs), and a job's
// exception raised on the main thread, naming its variable.
#include "ChunkRing.h"
#include "Copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using mvcopy::Chunk;
using mvcopy::ChunkRing;
using mvcopy::CopyError;
using mvcopy::Pool;

namespace {

class Sink final : public mvcopy::ChunkSink {
public:
    explicit Sink(hsize_t failAt = ~hsize_t{0}) : failAt_(failAt) {}
    void Make(Chunk& c) const override {
        // Unequal work, so that later chunks often finish first.
        std::this_thread::sleep_for(std::chrono::microseconds((c.offset[0] * 7919) % 300));
        if (c.offset[0] == failAt_) throw std::bad_alloc();
        c.buf[1].Data()[0] = static_cast<unsigned char>(c.offset[0]);
        c.values = 1;
        c.bytes = 1;
    }
    void Write(Chunk& c) override {
        EXPECT_EQ(c.buf[c.values].Data()[0], static_cast<unsigned char>(c.offset[0]));
        written.push_back(c.offset[0]);
    }
    const std::string& Name() const override { return name_; }
    std::vector<hsize_t> written;

private:
    hsize_t failAt_;
    std::string name_ = "v";
};

void Feed(ChunkRing& ring, const std::shared_ptr<Sink>& sink, std::size_t room, hsize_t n) {
    for (hsize_t i = 0; i < n; ++i) {
        Chunk& c = ring.Acquire(room);
        c.sink = sink;
        c.offset = {i};
        ring.Submit();
    }
    ring.Finish();
}

}  // namespace

TEST(ChunkRing, WritesInOrderUnderTheBudget) {
    Pool pool(4);
    ChunkRing ring(pool, 20000);
    const auto sink = std::make_shared<Sink>();
    Feed(ring, sink, 1000, 300);
    ASSERT_EQ(sink->written.size(), 300U);
    for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(sink->written[i], i);
    EXPECT_LE(ring.PeakBytes(), 20000U);
    // It read ahead: more chunks than threads were in flight at once.
    EXPECT_GT(ring.PeakBytes(), 2 * 1000U * 4);
}

TEST(ChunkRing, OneChunkOverTheBudgetRunsAlone) {
    Pool pool(4);
    ChunkRing ring(pool, 1000);
    const auto sink = std::make_shared<Sink>();
    Feed(ring, sink, 5000, 5);
    EXPECT_EQ(sink->written.size(), 5U);
    EXPECT_EQ(ring.PeakBytes(), 10000U);
}

TEST(ChunkRing, AJobsFailureIsRaisedInOrderNamingItsVariable) {
    Pool pool(3);
    const auto sink = std::make_shared<Sink>(40);
    try {
        ChunkRing ring(pool, 50000);
        Feed(ring, sink, 100, 200);
        ADD_FAILURE() << "no exception";
    } catch (const CopyError& e) {
        EXPECT_STREQ(e.what(), "v: out of memory");
    }
    // Everything before the failed chunk was written, nothing after it.
    ASSERT_EQ(sink->written.size(), 40U);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(sink->written[i], i);
}
