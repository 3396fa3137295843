// The order in which the section operations check their arguments: each
// case breaks one check and every later one, so the error shows that this
// check comes first. Reads into a returned vector, reads into the caller's
// span and writes each keep their own order.
#include "TestSupport.h"

#include <netcdf.h>

#include <functional>
#include <stdexcept>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;

namespace {

// Pins the order of the argument checks in GetVaraInt and PutVaraInt. A table lists calls with
// several faults at once, and Check runs them one after another and compares the error with the
// one expected. From case to case the earliest fault is repaired, so the next check in line has to
// answer. Allocation failures are forced by number, which places the allocations in the same
// order. A new or moved check in the library therefore needs its place in these tables as well.
struct Expected {
    Code code;
    int status;  // netCDF's, 0 for the library's own errors
    std::string message;
    std::string func;
};

// A positive failAllocation makes the allocation of that number fail during the call: 1 is the
// start array, 2 the count array and, for reads into a returned vector, 3 the result.
struct Case {
    const char* name;
    int failAllocation;  // 0: none
    std::function<void()> call;
    std::optional<Expected> expected;  // none: std::out_of_range
};

void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook lives for one pass of the loop, so a forced failure cannot reach the next case;
        // the continue below ends it too.
        std::optional<ScopedAllocHook> fail;
        if (c.failAllocation > 0) fail.emplace(ScopedAllocHook::Fail::kOnly, c.failAllocation);
        if (!c.expected) {
            // std::out_of_range is not an NcException, so this kind of case is checked apart from
            // Catch.
            EXPECT_THROW(c.call(), std::out_of_range);
            continue;
        }
        EXPECT_THAT(Catch(c.call), IsNcException(c.expected->code, c.expected->status,
                                                 c.expected->message, c.expected->func));
    }
}

// Both sets have two entries in the cases that use this text, so start and count array fail with
// the same message. The number of the failed allocation is what tells them apart.
const std::string kSizeArray = CanNotMalloc(2 * static_cast<long long>(sizeof(std::size_t)));

// v serves the checks on a two-dimensional variable. The string variable s is there to fail the
// element type check when read as int. Both members hold the variable ids as text, ready for the
// messages.
class SectionChecks : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        NcgenText(R"(netcdf order {
dimensions:
    y = 2 ;
    x = 3 ;
variables:
    int v(y, x) ;
    string s(x) ;
data:
    v = 1, 2, 3, 4, 5, 6 ;
}
)",
                  Path("order.nc"));
        nc.Open(Path("order.nc"));
        v = std::to_string(Var("v"));
        s = std::to_string(Var("s"));
    }
    // Gives -1 for an unknown name.
    std::int32_t Var(const char* name) {
        for (std::int32_t i = 0; i < nc.InqVarCount(); ++i)
            if (nc.InqVarName(i) == name) return i;
        return -1;
    }
    std::string Sentence(const std::string& varid) {
        return "variable '" + varid + "' can not get values.";
    }
    NcConverter nc;
    NcConverter none;  // never had a file
    std::string v;
    std::string s;
};

TEST_F(SectionChecks, ReadIntoAReturnedVector) {
    const std::int32_t vi = Var("v");
    const std::int32_t si = Var("s");
    Check({
        {"start array", 1,
         [&] {
             none.GetVaraInt(99, {-1, 0}, {2, -3});
         },
         Expected{Code::NATIVE_ERR, 0, kSizeArray, "ToUnmanagedSizeArray"}},
        {"count array", 2,
         [&] {
             none.GetVaraInt(99, {-1, 0}, {2, -3});
         },
         Expected{Code::NATIVE_ERR, 0, kSizeArray, "ToUnmanagedSizeArray"}},
        {"byte count, before netCDF and with no file", 0,
         [&] {
             // 2 × -3 values of 4 bytes are -24 bytes. The object has no file and the id is wrong,
             // yet the byte count answers, so it is checked before netCDF is asked.
             none.GetVaraInt(99, {-1}, {2, -3});
         },
         Expected{Code::NATIVE_ERR, 0, "can not malloc -24.", "Malloc"}},
        {"variable inquiry", 0, [&] { nc.GetVaraInt(99, {-1}, {1}); },
         Expected{Code::NC_ERR, NC_ENOTVAR, NcText(NC_ENOTVAR, Sentence("99")), "GetVaraInt"}},
        {"set lengths", 0,
         [&] {
             // The product 1 × 2 × 3 is positive, so the byte count passes and the check of the
             // set lengths is reached.
             nc.GetVaraInt(vi, {-1}, {1, 2, 3});
         },
         Expected{Code::NATIVE_ERR, 0,
                  "variable '" + v + "' has 2 dimensions, not 1 start and 3 count entries.",
                  "GetVaraInt"}},
        {"element type", 0, [&] { nc.GetVaraInt(si, {-1}, {1}); },
         Expected{Code::NC_ERR, NC_EBADTYPE, NcText(NC_EBADTYPE, Sentence(s)), "GetVaraInt"}},
        {"result storage", 3,
         [&] {
             // Two negative entries give -1 × -2 = 2 values, 8 bytes, which the byte count
             // accepts. With the third allocation failing, the storage error comes before the
             // complaint about negative entries; the next case makes the same call without the
             // failure.
             nc.GetVaraInt(vi, {-1, 0}, {-1, -2});
         },
         Expected{Code::NATIVE_ERR, 0, "can not malloc 8.", "Malloc"}},
        {"negative count entries", 0,
         [&] {
             nc.GetVaraInt(vi, {-1, 0}, {-1, -2});
         },
         Expected{Code::NATIVE_ERR, 0, "variable '" + v + "' count set has a negative entry.",
                  "GetVaraInt"}},
        {"negative start", 0,
         [&] {
             // The count would also go past both dimensions, 3 > 2 and 4 > 3, but the negative
             // start is reported first.
             nc.GetVaraInt(vi, {-1, 0}, {3, 4});
         },
         Expected{Code::NC_ERR, NC_EINVALCOORDS, NcText(NC_EINVALCOORDS, Sentence(v)),
                  "GetVaraInt"}},
        {"netCDF's own refusal", 0,
         [&] {
             nc.GetVaraInt(vi, {0, 0}, {3, 4});
         },
         Expected{Code::NC_ERR, NC_EEDGE, NcText(NC_EEDGE, Sentence(v)), "GetVaraInt"}},
    });
}

// Here the caller owns the storage, so there is no byte count and no third allocation. The size of
// the span is checked in their place, after the element type.
TEST_F(SectionChecks, ReadIntoTheCallersSpan) {
    const std::int32_t vi = Var("v");
    const std::int32_t si = Var("s");
    std::vector<std::int32_t> one(1);
    Check({
        {"start array", 1,
         [&] {
             none.GetVaraInt(99, {-1, 0}, {2, -3}, one);
         },
         Expected{Code::NATIVE_ERR, 0, kSizeArray, "ToUnmanagedSizeArray"}},
        {"count array", 2,
         [&] {
             none.GetVaraInt(99, {-1, 0}, {2, -3}, one);
         },
         Expected{Code::NATIVE_ERR, 0, kSizeArray, "ToUnmanagedSizeArray"}},
        {"variable inquiry: no byte count of its own", 0,
         [&] {
             nc.GetVaraInt(99, {-1}, {2, -3}, one);
         },
         Expected{Code::NC_ERR, NC_ENOTVAR, NcText(NC_ENOTVAR, Sentence("99")), "GetVaraInt"}},
        {"set lengths", 0,
         [&] {
             nc.GetVaraInt(vi, {-1}, {1, 2, 3}, one);
         },
         Expected{Code::NATIVE_ERR, 0,
                  "variable '" + v + "' has 2 dimensions, not 1 start and 3 count entries.",
                  "GetVaraInt"}},
        {"element type", 0, [&] { nc.GetVaraInt(si, {-1}, {2}, one); },
         Expected{Code::NC_ERR, NC_EBADTYPE, NcText(NC_EBADTYPE, Sentence(s)), "GetVaraInt"}},
        {"buffer size", 0,
         [&] {
             // The product of the negative entries is 2, more than the one element of the span, so
             // the buffer size answers before the negative start.
             nc.GetVaraInt(vi, {-1, 0}, {-1, -2}, one);
         },
         Expected{Code::NATIVE_ERR, 0,
                  "variable '" + v + "' section holds more values than the 1 of the buffer.",
                  "GetVaraInt"}},
        {"negative start", 0,
         [&] {
             nc.GetVaraInt(vi, {-1, 0}, {1, 1}, one);
         },
         Expected{Code::NC_ERR, NC_EINVALCOORDS, NcText(NC_EINVALCOORDS, Sentence(v)),
                  "GetVaraInt"}},
        {"netCDF's own refusal", 0,
         [&] {
             // A start equal to the length of y is already outside, as the valid indexes are 0 and
             // 1.
             nc.GetVaraInt(vi, {2, 0}, {1, 1}, one);
         },
         Expected{Code::NC_ERR, NC_EINVALCOORDS, NcText(NC_EINVALCOORDS, Sentence(v)),
                  "GetVaraInt"}},
    });
}

TEST_F(SectionChecks, Write) {
    NcConverter w;
    w.Create(Path("w.nc"));
    w.DefDim("y", 2);
    w.DefDim("x", 3);
    w.DefVar("v", NcConverter::NcType::INT, {"y", "x"});
    w.EndDef();
    // After Close the object still resolves the name "v" but has no file. The variable inquiry
    // case relies on this: its error comes from PutVaraInt with NC_EBADID, not from GetId.
    NcConverter closed;
    closed.Create(Path("closed.nc"));
    closed.DefDim("x", 3);
    closed.DefVar("v", NcConverter::NcType::INT, {"x"});
    closed.Close(false);
    // Nine values match the count {3, 3} of the last case, so the value count passes and netCDF
    // itself has to refuse the section.
    const std::vector<std::int32_t> nine(9, 7);
    Check({
        {"name", 1,
         [&] {
             w.PutVaraInt("nope", {-1}, {2, -3}, {});
         },
         Expected{Code::NATIVE_ERR, 0, "\"nope\" does not exist.", "GetId"}},
        {"empty values, before any allocation", 1,
         [&] {
             // The first allocation is set to fail, yet std::out_of_range arrives: the empty
             // values are noticed before the start array is made.
             w.PutVaraInt("v", {-1}, {2, -3}, {});
         },
         std::nullopt},
        {"start array", 1,
         [&] {
             w.PutVaraInt("v", {-1, 0}, {2, -3}, {1});
         },
         Expected{Code::NATIVE_ERR, 0, kSizeArray, "ToUnmanagedSizeArray"}},
        {"count array", 2,
         [&] {
             w.PutVaraInt("v", {-1, 0}, {2, -3}, {1});
         },
         Expected{Code::NATIVE_ERR, 0, kSizeArray, "ToUnmanagedSizeArray"}},
        {"variable inquiry, no sentence", 0,
         [&] {
             closed.PutVaraInt("v", {-1, 0}, {2, -3}, {1});
         },
         Expected{Code::NC_ERR, NC_EBADID, NcText(NC_EBADID), "PutVaraInt"}},
        {"set lengths", 0,
         [&] {
             w.PutVaraInt("v", {-1}, {2, -3}, {1});
         },
         Expected{Code::NATIVE_ERR, 0,
                  "variable '0' has 2 dimensions, not 1 start and 2 count entries.", "PutVaraInt"}},
        {"value count", 0,
         [&] {
             // -1 × -2 asks for 2 values and 1 is given, so the value count answers before the
             // negative start.
             w.PutVaraInt("v", {-1, 0}, {-1, -2}, {1});
         },
         Expected{Code::NATIVE_ERR, 0, "variable \"v\" section needs more values than the 1 given.",
                  "PutVaraInt"}},
        {"negative start, no sentence", 0,
         [&] {
             w.PutVaraInt("v", {-1, 0}, {1, 1}, {1});
         },
         Expected{Code::NC_ERR, NC_EINVALCOORDS, NcText(NC_EINVALCOORDS), "PutVaraInt"}},
        {"netCDF's own refusal", 0,
         [&] {
             w.PutVaraInt("v", {0, 0}, {3, 3}, nine);
         },
         Expected{Code::NC_ERR, NC_EEDGE, NcText(NC_EEDGE), "PutVaraInt"}},
    });
}

}  // namespace
