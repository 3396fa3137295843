#include "Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace Morvane::process {
namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const noexcept { return fd_; }
    void Reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void ThrowErrno(int err, const char* what) {
    throw std::system_error(err, std::generic_category(), what);
}

void MakePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ThrowErrno(errno, "pipe2");
    readEnd = Fd(fds[0]);
    writeEnd = Fd(fds[1]);
}

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() {
        if (int e = posix_spawnattr_init(&attr)) ThrowErrno(e, "posix_spawnattr_init");
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() {
        if (int e = posix_spawn_file_actions_init(&fa))
            ThrowErrno(e, "posix_spawn_file_actions_init");
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

// Waits for the child; a status that cannot be collected is -1.
std::int32_t Reap(pid_t pid) noexcept {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads both pipes until both reach end of file; standard output is dropped.
void Drain(const Fd& out, const Fd& err, std::string& errText) {
    char buf[65536];
    pollfd fds[2] = {{out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, "poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                if (i == 1) errText.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open;
            }
        }
    }
}

}  // namespace

RunResult RunShell(const std::string& script, const std::vector<std::string>& args) {
    Fd outRead, outWrite, errRead, errWrite;
    MakePipe(outRead, outWrite);
    MakePipe(errRead, errWrite);

    SpawnAttr attr;
    sigset_t all, none;
    // Every bit set: sigfillset leaves out glibc's internal signals (32, 33),
    // which posix_spawn then hands to the child as ignored.
    std::memset(&all, 0xff, sizeof all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr.attr, &all);
    posix_spawnattr_setsigmask(&attr.attr, &none);
    posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    FileActions fa;
    if (int e = posix_spawn_file_actions_adddup2(&fa.fa, outWrite.Get(), 1))
        ThrowErrno(e, "adddup2");
    if (int e = posix_spawn_file_actions_adddup2(&fa.fa, errWrite.Get(), 2))
        ThrowErrno(e, "adddup2");
    // The caller's open files (netCDF's among them) stay out of the child.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3)) ThrowErrno(e, "addclosefrom");

    std::vector<char*> argv;
    argv.reserve(args.size() + 5);
    argv.push_back(const_cast<char*>("sh"));
    argv.push_back(const_cast<char*>("-c"));
    argv.push_back(const_cast<char*>(script.c_str()));
    argv.push_back(const_cast<char*>("sh"));  // $0; the paths follow as $1, $2 ...
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int e = ::posix_spawn(&pid, "/bin/sh", &fa.fa, &attr.attr, argv.data(), environ)) {
        ThrowErrno(e, "posix_spawn /bin/sh");
    }
    outWrite.Reset();
    errWrite.Reset();

    RunResult result;
    try {
        Drain(outRead, errRead, result.errText);
    } catch (...) {
        outRead.Reset();
        errRead.Reset();
        Reap(pid);
        throw;
    }
    outRead.Reset();
    errRead.Reset();
    result.exitCode = Reap(pid);
    return result;
}

void FsyncPath(const std::string& path, bool directory) {
    const int flags = O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
    Fd fd(::open(path.c_str(), flags));
    if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) {
        throw std::filesystem::filesystem_error("fsync", path,
                                                std::error_code(errno, std::generic_category()));
    }
}

}  // namespace Morvane::process
