// Every public operation, as the allocation-failure tests run them: the
// library's own allocations (tests/reliability_alloc_test.cpp, through the
// allocation seam) and every C++ allocation (tests/new_seam, through a
// replaced operator new). Each case names the state it needs and the
// library's own allocations it asks for, in order; the fixture prepares the
// objects and knows the heap that HDF5 keeps per open.
#pragma once

#include "TestSupport.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mvtest {

// kText: a written file with text and strings; kOpenText one to read.
// kFloat: kDefine with v a float with v:units; kMemory: a classic file in
// memory, in data mode.
enum class State { kOpen, kOpenText, kDefine, kData, kText, kClosed, kFloat, kMemory };

struct Alloc {
    std::size_t bytes;
    const char* site;  // the operation named in Func
    // The function that raises, where it is not `site` itself: the storage
    // that Malloc's checks hand out is made in NewArray unless named here.
    const char* where = nullptr;
    // The raising statement of its failure, as ExpectRaisingLine names it.
    std::string Raiser() const {
        if (where != nullptr) return where;
        return std::string(site) == "Malloc" ? "NewArray" : site;
    }
};

/// Called by an operation as soon as the library has returned: stops the
/// failing allocations, so that the test's own work is never failed.
using Done = std::function<void()>;

struct OpCase {
    using Op = std::function<void(Morvane::NcConverter&, std::string& out, const Done& done)>;
    const char* name;
    State setup;
    // Runs the operation; its result, as text, goes to `out`.
    Op op;
    std::vector<Alloc> seamAllocs;  // the library's own, in order
    bool writes = false;            // compare the closed file
};

/// Every public operation; the files they read and write lie in `dir`.
/// Sections read {0, 1}/{2, 2} of v (2, 3, 5, 6).
std::vector<OpCase> Operations(const std::string& dir);

class OperationsTest : public TempDirTest {
protected:
    void SetUp() override;

    // Brings a fresh object into the state the operation needs. Written
    // files are always w.nc, so that their dumps compare.
    void Prepare(Morvane::NcConverter& nc, State setup);

    // The heap that HDF5 keeps for the files opened since the count was
    // reset, with room for noise: anything beyond it leaked.
    std::size_t HeapAllowance() const;
    int opens = 0;
    double openCost = 0;

    // The operation's result without any failure, and for writes the dumps
    // of the file without and with it.
    struct Expected {
        std::string result;
        std::string fileWithout;
        std::string fileWith;
    };
    Expected Reference(const OpCase& c);

    struct Leaks {
        int fdsBefore = 0;
        int fdsAfter = 0;
        std::size_t heapBefore = 0;  // of the second round
        std::size_t heapAfter = 0;
    };
    // Runs `body` on every case, with its reference result, twice. The second
    // round runs on a warm heap: whatever it leaves behind beyond the heap
    // that HDF5 keeps per open leaked, as did every descriptor left open.
    // Stops at the first fatal failure.
    Leaks RunTwice(
        const std::vector<OpCase>& ops,
        const std::function<void(const OpCase& c, const Expected& ref, bool firstRound)>& body);
};

}  // namespace mvtest
