// What the processes of a parallel file agree on: one outcome of a step that
// some of them take. Nothing here raises an exception of its own.
#pragma once

#include <mpi.h>

#include <exception>
#include <functional>
#include <string>

namespace Morvane::parallel {

// The failure `failure` as bytes, and the same failure rebuilt from them:
// NcException with every property, std::filesystem::filesystem_error,
// std::system_error (generic and system categories), std::invalid_argument,
// std::out_of_range, std::bad_alloc; any other exception as a
// std::runtime_error with its what().
std::string Pack(const std::exception_ptr& failure);
std::exception_ptr Unpack(const std::string& bytes);

// Runs `step` on this process, then makes every process of `comm` return,
// or raise what the lowest-ranked failing process raised. Collective: every
// process of `comm` calls it.
void Agree(MPI_Comm comm, const std::function<void()>& step);

}  // namespace Morvane::parallel
