// The command line of morvane-nccopy: the subset of nccopy's options that
// NcConverter::Compress uses, parsed the way getopt(3) parses nccopy's.
#pragma once

#include <string>
#include <vector>

namespace mvcopy {

struct Options {
    int level = -1;        // -dN; -1 when not given
    bool shuffle = false;  // -s
    int threads = 0;       // -j N; 0: the cores this process may run on
    /// -B N[k|m|g]: bytes the chunks in flight may hold; 0: the default.
    unsigned long long budget = 0;
    std::string input;
    std::string output;
    /// Something only nccopy understands (another option, a missing or extra
    /// operand, a level outside 0-9): the whole command goes to nccopy.
    bool delegate = false;
    /// The arguments without -j, -B and their values, for nccopy.
    std::vector<std::string> forwarded;
    /// A bad -j or -B value: the message; the command then fails.
    std::string error;
};

/// Parses argv[1..]. Options may be clustered (-sd9), take their value in the
/// same word or the next (-d9, -d 9), and mix with operands, as with glibc's
/// getopt; "--" ends the options.
Options ParseOptions(const std::vector<std::string>& args);

}  // namespace mvcopy
