// Replays files (or every file of directories) through the fuzz walk, so the
// committed corpus and regression inputs run in every build and width.
#include "Walk.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& e : fs::directory_iterator(argv[i])) {
                if (e.is_regular_file() && e.path().filename().string().front() != '.') {
                    files.push_back(e.path().string());
                }
            }
        } else {
            files.emplace_back(argv[i]);
        }
    }
    std::sort(files.begin(), files.end());
    std::size_t opened = 0;
    std::size_t calls = 0;
    for (const std::string& f : files) {
        const mvfuzz::WalkStats s = mvfuzz::Walk(f);
        opened += s.opened ? 1 : 0;
        calls += s.calls;
    }
    std::printf("replay: %zu inputs (%zu opened as netCDF), %zu calls\n", files.size(), opened,
                calls);
    if (files.empty()) {
        std::printf("0 passed, 1 failed\n");
        return 1;
    }
    std::printf("%zu passed, 0 failed\n", files.size());
    return 0;
}
