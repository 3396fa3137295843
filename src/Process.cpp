#include "Process.h"

#include "Fd.h"

#include <Morvane/NcConverter.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Morvane::process {
namespace {

[[noreturn]] void ThrowErrno(int err, const char* what) {
    throw std::system_error(err, std::generic_category(), what);
}

void MakePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ThrowErrno(errno, "pipe2");
    readEnd = Fd(fds[0]);
    writeEnd = Fd(fds[1]);
    // Read until it would block: after the child's end nothing may wait on
    // a writer that keeps the pipe open.
    if (::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) ThrowErrno(errno, "fcntl");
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

// The exit code of a wait status: 128 + the signal for a child ended by
// one, -1 for anything else.
std::int32_t ExitCode(int status) noexcept {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Collects the child's status once it has ended (or, with `block`, waits
// for it). False while it runs; a status that cannot be collected (SIGCHLD
// ignored, or reaped by the caller's own handler) gives -1.
bool Reap(pid_t pid, bool block, std::int32_t& code) noexcept {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    code = r == pid ? ExitCode(status) : -1;
    return true;
}

// Reads what a pipe holds now; false at its end.
bool ReadSome(int fd, std::string* into) {
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            if (into != nullptr) into->append(buf, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && errno == EAGAIN;
    }
}

// How long a wait without a pidfd sleeps between looks at the child.
constexpr int kTickMs = 10;

// Drains both pipes (standard output dropped) until the child has ended,
// then takes what they still hold. The end of the child decides, not the
// end of the pipes: a process that inherited their write ends (a fork
// without exec in another thread, a daemon the utility started) may hold
// them open for as long as it lives.
std::int32_t DrainAndWait(pid_t pid, int pidfd, const Fd& out, const Fd& err,
                          std::string& errText) {
    pollfd fds[3] = {{out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0}, {pidfd, POLLIN, 0}};
    std::string* sinks[2] = {nullptr, &errText};
    std::int32_t code = -1;
    for (;;) {
        const int n = ::poll(fds, pidfd >= 0 ? 3 : 2, pidfd >= 0 ? -1 : kTickMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, "poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0 && !ReadSome(fds[i].fd, sinks[i]))
                fds[i].fd = -1;  // poll skips negative descriptors
        }
        if (pidfd >= 0 ? fds[2].revents != 0 : Reap(pid, false, code)) break;
    }
    if (pidfd >= 0) Reap(pid, true, code);
    for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0) ReadSome(fds[i].fd, sinks[i]);
    return code;
}

}  // namespace

RunResult RunShell(const std::string& script, const std::vector<std::string>& args,
                   const std::vector<int>& fds) {
    Fd outRead, outWrite, errRead, errWrite;
    MakePipe(outRead, outWrite);
    MakePipe(errRead, errWrite);
    // The child's descriptors are set in turn (3, 4, ...): one that lies
    // among them would be overwritten before its own turn, or kept with its
    // close-on-exec flag, so it is handed over from a copy above them all.
    const int first = 3;
    const int end = first + static_cast<int>(fds.size());
    std::vector<Fd> lifted;
    std::vector<int> from(fds);
    for (int& fd : from) {
        if (fd >= end) continue;
        lifted.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, end));
        if (!lifted.back()) ThrowErrno(errno, "fcntl");
        fd = lifted.back().Get();
    }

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
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (int e = posix_spawn_file_actions_adddup2(&fa.fa, from[i], first + static_cast<int>(i)))
            ThrowErrno(e, "adddup2");
    }
    // The caller's open files (netCDF's among them) stay out of the child.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&fa.fa, end))
        ThrowErrno(e, "addclosefrom");

    std::vector<char*> argv;
    argv.reserve(args.size() + 5);
    argv.push_back(const_cast<char*>("sh"));
    argv.push_back(const_cast<char*>("-c"));
    argv.push_back(const_cast<char*>(script.c_str()));
    argv.push_back(const_cast<char*>("sh"));  // $0; the paths follow as $1, $2 ...
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    {
        // Until the child has closed what it inherited and exec'd (glibc's
        // posix_spawn returns only then), it holds every descriptor of the
        // process, and with them HDF5's locks of the files they are open on:
        // a file another thread closes meanwhile stays locked, and its next
        // open fails (EAGAIN). No netCDF call opens or closes a file while
        // the child is being made.
        const std::lock_guard<std::recursive_mutex> noNetcdf(NetcdfLock());
        if (int e = ::posix_spawn(&pid, "/bin/sh", &fa.fa, &attr.attr, argv.data(), environ)) {
            ThrowErrno(e, "posix_spawn /bin/sh");
        }
    }
    outWrite.Reset();
    errWrite.Reset();
    // pidfd_open fails where the kernel lacks it, under valgrind (ENOSYS),
    // and when the child was reaped already (SIGCHLD ignored): a tick then.
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    RunResult result;
    try {
        result.exitCode = DrainAndWait(pid, pidfd.Get(), outRead, errRead, result.errText);
    } catch (...) {
        std::int32_t ignored = -1;
        Reap(pid, true, ignored);
        throw;
    }
    return result;
}

}  // namespace Morvane::process
