// morvane-nccopy: nccopy -d[N] [-s] for NcConverter::Compress, deflating on
// every core. Exit status 0 with nothing on standard error only for a
// complete, closed output; any failure prints one line and exits 1.
#include "Copy.h"
#include "Options.h"
#include "Pool.h"

#include <hdf5.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string RealPath(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) return "";
    std::string s(r);
    std::free(r);
    return s;
}

// The first executable `nccopy` on PATH that is not this program (an empty
// entry is the working directory).
std::string FindNccopy() {
    const std::string self = RealPath("/proc/self/exe");
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = path.find(':', from);
        const std::size_t len = colon == std::string::npos ? path.size() - from : colon - from;
        std::string candidate = (len == 0 ? std::string(".") : path.substr(from, len)) + "/nccopy";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0 && RealPath(candidate) != self) {
            return candidate;
        }
        if (colon == std::string::npos) return "";
        from = colon + 1;
    }
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "morvane-nccopy: %s\n", message.c_str());
    return 1;
}

int RunNccopy(const std::vector<std::string>& args) {
    const std::string nccopy = FindNccopy();
    if (nccopy.empty()) return Fail("nccopy is not on PATH");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("nccopy"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(nccopy.c_str(), argv.data());
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
    return Fail("cannot run " + nccopy + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const mvcopy::Options o = mvcopy::ParseOptions(args);
    if (!o.error.empty()) return Fail(o.error);
    if (o.delegate) return RunNccopy(o.forwarded);
    // After a failed write HDF5 keeps a file it could not close, and its
    // exit handler would close it again and crash (HDF5 1.10: SEGV in
    // H5F__close_cb): the copy closes every object itself, so HDF5's
    // handler has nothing left to do. Before any call that starts HDF5,
    // netCDF's included.
    H5dont_atexit();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    mvcopy::CopyRequest request;
    request.input = o.input;
    request.output = o.output;
    request.level = o.level;
    request.shuffle = o.shuffle;
    request.threads = o.threads > 0 ? static_cast<unsigned>(o.threads) : mvcopy::UsableCores();
    if (o.budget > static_cast<unsigned long long>(static_cast<std::size_t>(-1))) {
        return Fail("invalid byte budget for -B: more than this width's memory");
    }
    request.budget = static_cast<std::size_t>(o.budget);
    try {
        if (mvcopy::Copy(request) == mvcopy::Outcome::Delegate) return RunNccopy(o.forwarded);
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
