// What quantization saves: one float field (a 721 x 1440 global grid of
// temperatures in K, smooth with noise in the last digits, as measured data
// has) written with deflate (level 5, shuffle) alone and with each
// quantization mode at 3 significant digits (BitRound: 10 bits, about 3
// digits), then read back. Prints each file's size, its ratio to deflate
// alone and the largest relative error.
//
//   morvane_quantize [directory]      (default: the working directory)
#include <Morvane/NcConverter.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using Morvane::NcConverter;
using Morvane::NcQuantize;

namespace {

// Writes the same synthetic field once per row of a mode table, then measures the file and the
// error that reading it back shows. Field builds the data once, so differences between rows come
// from the mode alone. Each pass creates, closes, measures, reopens, compares and removes its own
// file. The table must begin with plain deflate, because the first size becomes the base of the
// printed ratios.
constexpr std::int32_t kRows = 721;
// Steps of 0.25 degrees: 721 rows reach from 90 to -90 with both poles, and 1440 columns from 0 to
// 359.75.
constexpr std::int32_t kCols = 1440;

std::vector<float> Field() {
    std::vector<float> v(static_cast<std::size_t>(kRows) * kCols);
    std::uint32_t noise = 12345;
    for (std::int32_t y = 0; y < kRows; ++y) {
        const double lat = (90.0 - 0.25 * y) * M_PI / 180.0;
        for (std::int32_t x = 0; x < kCols; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same field on
            // each run.
            noise = noise * 1664525U + 1013904223U;
            const double lon = 0.25 * x * M_PI / 180.0;
            // The top 16 noise bits add at most 0.065535. The sum stays near or above 245, so the
            // relative error below never divides by zero.
            const double t = 250.0 + 45.0 * std::cos(lat) * std::cos(lat) +
                             5.0 * std::sin(3.0 * lon) * std::cos(2.0 * lat) +
                             static_cast<double>(noise >> 16) * 1e-6;
            v[static_cast<std::size_t>(y) * kCols + static_cast<std::size_t>(x)] =
                static_cast<float>(t);
        }
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    const std::vector<float> field = Field();
    const struct {
        const char* name;
        NcQuantize mode;
        std::int32_t digits;
    } modes[] = {
        {"deflate alone", NcQuantize::NONE, 0},
        {"BITGROOM, 3 digits", NcQuantize::BITGROOM, 3},
        {"GRANULARBR, 3 digits", NcQuantize::GRANULARBR, 3},
        {"BITROUND, 10 bits", NcQuantize::BITROUND, 10},
    };
    std::uintmax_t alone = 0;
    int n = 0;
    std::printf("%-22s %12s %8s %14s\n", "", "bytes", "ratio", "largest error");
    try {
        for (const auto& m : modes) {
            const std::string path = dir + "/quantize-" + std::to_string(n++) + ".nc";
            NcConverter nc;
            nc.Create(path);
            nc.DefDim("lat", kRows);
            nc.DefDim("lon", kCols);
            nc.DefVar("t", NcConverter::NcType::FLOAT, {"lat", "lon"});
            nc.DefVarDeflate("t", 5, true);
            if (m.mode != NcQuantize::NONE) nc.DefVarQuantize("t", m.mode, m.digits);
            nc.EndDef();
            nc.PutVaraFloat("t", {0, 0}, {kRows, kCols}, field);
            // Closing comes before file_size, so that buffered data has reached the file.
            nc.Close(false);
            const std::uintmax_t size = std::filesystem::file_size(path);
            // Zero means not yet measured; the first pass sets it and so prints a ratio of 1.00.
            if (alone == 0) alone = size;

            NcConverter r;
            r.Open(path);
            // The file holds a single variable, so its id is 0.
            const std::vector<float> back = r.GetVaraFloat(0, {0, 0}, {kRows, kCols});
            double worst = 0;
            for (std::size_t i = 0; i < field.size(); ++i) {
                // Subtracting in double keeps the comparison from adding float rounding of its
                // own.
                worst = std::max(worst, std::fabs(static_cast<double>(back[i]) - field[i]) /
                                            std::fabs(static_cast<double>(field[i])));
            }
            std::printf("%-22s %12ju %7.2fx %14.2e\n", m.name, size,
                        static_cast<double>(alone) / static_cast<double>(size), worst);
            r.Close(false);
            std::filesystem::remove(path);
        }
    } catch (const Morvane::NcException& e) {
        std::cerr << e.ToString() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
