// Running the copy utility. Nothing here raises NcException: failures are
// std::system_error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::process {

struct RunResult {
    /// The exit status; 128 + the signal for a child ended by a signal; -1
    /// when the status could not be collected (SIGCHLD ignored).
    std::int32_t exitCode = -1;
    /// Everything the child wrote to its standard error.
    std::string errText;
};

/// Runs `/bin/sh -c script sh args...` and waits for it. Standard input,
/// working directory and environment are the caller's; standard output is
/// read and discarded, standard error collected, both drained together so
/// that no amount of output blocks the child, until the child ends (not the
/// pipes: another process may hold them). The child starts with default
/// signal dispositions, an empty signal mask and no descriptor beyond 0-2
/// but `fds`: `fds[i]` becomes its descriptor 3 + i.
/// @throws std::system_error when the child cannot be started.
RunResult RunShell(const std::string& script, const std::vector<std::string>& args,
                   const std::vector<int>& fds = {});

}  // namespace Morvane::process
