// libFuzzer target: the input bytes as a file, walked through NcConverter.
#include "Walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mvfuzz::Walk(mvfuzz::InputFile(data, size));
    return 0;
}
