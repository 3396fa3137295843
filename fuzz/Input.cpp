// The parts of the walk that the netCDF-only reference harness shares.
#include "Walk.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace mvfuzz {

void Corner(const std::int32_t* lens, std::size_t ndims, std::int32_t* counts) {
    // Last dimension fastest: it gets the budget first.
    std::uint64_t budget = kMaxValues;
    for (std::size_t i = ndims; i-- > 0;) {
        const std::uint64_t len = static_cast<std::uint32_t>(lens[i]);
        const std::uint64_t c = len < budget ? len : budget;
        counts[i] = static_cast<std::int32_t>(c);
        if (c > 0) budget /= c;
    }
}

namespace {
// The input file, removed when the process ends.
struct InputPath {
    std::string path;
    InputPath() {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morvane-fuzz-" +
               std::to_string(::getpid()) + ".nc";
    }
    ~InputPath() { ::unlink(path.c_str()); }
};
}  // namespace

const std::string& InputFile(const std::uint8_t* data, std::size_t size) {
    static const InputPath input;
    const std::string& path = input.path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
    return path;
}

}  // namespace mvfuzz
