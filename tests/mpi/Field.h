// The values the parallel tests write, so that any process (and the serial
// check, which runs apart) knows every one of them.
#pragma once

#include <cstdint>

namespace mvmpi {

// Sizes of the written variables: fixed a(y, x), records r2(t, x) and
// r3(t, y, x), each process writing `kRows` rows of y and `kRecords` records
// of t (so the unlimited t grows with every process).
constexpr std::int32_t kRows = 6;
constexpr std::int32_t kX = 40;
constexpr std::int32_t kRecords = 3;

inline float Value(std::int32_t var, std::int64_t t, std::int64_t y, std::int64_t x) {
    return static_cast<float>(var * 1000000 + t * 10000 + y * 100 + x) * 0.5F;
}

}  // namespace mvmpi
