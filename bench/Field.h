// The field of the parallel benchmark: smooth with noise, the same values
// whichever process makes which rows.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace morvane_bench {

inline void FieldRows(std::int64_t row0, std::int64_t rows, std::int64_t cols,
                      std::vector<float>& out) {
    out.resize(static_cast<std::size_t>(rows * cols));
    for (std::int64_t y = 0; y < rows; ++y) {
        std::uint32_t noise = static_cast<std::uint32_t>(row0 + y) * 2654435761U;
        for (std::int64_t x = 0; x < cols; ++x) {
            noise = noise * 1664525U + 1013904223U;
            const double smooth = 10.0 * std::sin(static_cast<double>(x) / 50.0) *
                                  std::cos(static_cast<double>(row0 + y) / 70.0);
            out[static_cast<std::size_t>(y * cols + x)] =
                static_cast<float>(smooth + static_cast<double>(noise >> 20) * 1e-4);
        }
    }
}

}  // namespace morvane_bench
