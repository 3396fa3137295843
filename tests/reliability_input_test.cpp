// Hostile input: names that netCDF refuses, paths that are no netCDF file,
// and bad arguments to every operation in every state. Each gives its
// documented error; none crashes, hangs or reports success wrongly. (Hostile
// file names for the copy utility: compress_test.cpp.)
#include "TestSupport.h"

#include <netcdf.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <span>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Type = NcConverter::NcType;
namespace fs = std::filesystem;

namespace {

// What an operation must do with a bad argument.
enum class Outcome { kNcErr, kNative, kOutOfRange, kInvalidArgument, kSucceeds };

// One row of a test table: an operation with a bad argument or in a bad state, and what must come
// of it. `status` matters only for kNcErr; the other outcomes leave it at 0.
struct BadCase {
    std::string name;  // its first word is the operation that raises
    // Takes the converter as an argument instead of capturing one, so the same table can run
    // against objects in different states.
    std::function<void(NcConverter&)> op;
    Outcome outcome;
    int status = 0;              // netCDF's status for kNcErr
    const char* func = nullptr;  // the operation that raises, where not the first word
};

// Runs one case and checks both the kind of error and the operation it names. An exception of a
// type not caught here leaves the function and fails the test.
void ExpectOutcome(const BadCase& c, NcConverter& nc) {
    SCOPED_TRACE(c.name);
    try {
        c.op(nc);
        // Reached only when the operation returned normally. A kSucceeds case that throws ends in
        // one of the handlers instead, where the comparison of outcomes fails.
        EXPECT_EQ(c.outcome, Outcome::kSucceeds) << "reported success";
    } catch (const NcException& e) {
        // "GetVaraInt short sets" gives "GetVaraInt". A name without a space, such as "EndDef", is
        // used whole, because find returns npos and substr then takes everything.
        const std::string op = c.func != nullptr ? c.func : c.name.substr(0, c.name.find(' '));
        if (c.outcome == Outcome::kNcErr) {
            // Guards the table itself: a kNcErr row whose status was forgotten would still have
            // the default 0.
            EXPECT_NE(c.status, 0) << "the case names no status";
            // The message has to begin with netCDF's own text for the status; what follows it is
            // left open.
            EXPECT_THAT(e, IsNcException(Code::NC_ERR, c.status, StartsWith(NcText(c.status)), op));
        } else {
            // This branch also receives an NcException where a standard exception or success was
            // expected. The comparison then fails and prints the exception.
            EXPECT_EQ(c.outcome, Outcome::kNative) << e.ToString();
            // Errors that the wrapper raises itself have no netCDF status. The wording is not
            // fixed, but the message must not be empty.
            EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0, Not(IsEmpty()), op));
        }
    } catch (const std::out_of_range&) {
        EXPECT_EQ(c.outcome, Outcome::kOutOfRange);
    } catch (const std::invalid_argument&) {
        EXPECT_EQ(c.outcome, Outcome::kInvalidArgument);
    }
}

// int v(y=2, x=3) = 1..6 with v:a = 1, 2 and :t = "text".
const char* kCdl = R"(netcdf f {
dimensions: y = 2 ; x = 3 ;
variables: int v(y, x) ; v:a = 1, 2 ;
:t = "text" ;
data: v = 1, 2, 3, 4, 5, 6 ;
})";

// Runs `f` in a child process that must finish within `seconds`; returns
// false when it had to be killed.
bool FinishesWithin(int seconds, const std::function<void()>& f) {
    // The work runs in a child because a blocked open cannot be interrupted from within the test.
    // The parent just waits; the child's own alarm guarantees that the wait ends.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(seconds));
        // If this call blocks, SIGALRM's default action ends the child. Otherwise `_exit` leaves
        // at once, without running exit handlers or flushing output buffers copied from the
        // parent.
        f();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only death by SIGALRM means that the time ran out, so only that gives false.
    return !(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM);
}

class ReliabilityInput : public TempDirTest {
protected:
    // Builds f.nc from kCdl on the first call and returns the same path afterwards, so it can be
    // called repeatedly within a test, even from inside a case.
    std::string Sample() {
        std::string path = Path("f.nc");
        if (!Exists(path)) NcgenText(kCdl, path);
        return path;
    }
};

}  // namespace

TEST_F(ReliabilityInput, NamesNetcdfRefusesRaiseNcErr) {
    const struct {
        const char* name;
        // A std::string with an explicit length, since a plain C string would end at the NUL and
        // "a\0b" would become the legal name "a".
        std::string text;
        int status;     // of dimensions and variables
        int attStatus;  // of attributes
    } names[] = {
        // netCDF says NC_EMAXNAME for dimensions and variables, NC_EBADNAME
        // for attributes.
        {"too long", std::string(NC_MAX_NAME + 1, 'n'), NC_EMAXNAME, NC_EBADNAME},
        {"far too long", std::string(100000, 'n'), NC_EMAXNAME, NC_EBADNAME},
        {"slash", "a/b", NC_EBADNAME, NC_EBADNAME},
        {"empty", "", NC_EBADNAME, NC_EBADNAME},
        {"embedded NUL", std::string("a\0b", 3), NC_EBADNAME, NC_EBADNAME},
    };
    // Each bad name gets a new object and a newly created file, so the counts below start from one
    // dimension, one variable and one group.
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        NcConverter nc;
        nc.Create(Path("names.nc"));
        nc.DefDim("x", 2);
        nc.DefVar("v", Type::INT, {"x"});
        // The group defines no dimension of its own. Its DefVar case uses "x" from the root, which
        // netCDF-4 makes visible in child groups, so only the name is at fault.
        nc.Root().DefGroup("sub");
        const std::string& t = n.text;
        // The lambdas refer to `t` of this round, so the table must run before the round ends.
        // Group rows give the raising operation explicitly: the label "DefDim of a group" would
        // yield "DefDim", while the error says "NcGroup::DefDim".
        const BadCase cases[] = {
            {"DefDim", [&](NcConverter& c) { c.DefDim(t, 2); }, Outcome::kNcErr, n.status},
            {"DefVar", [&](NcConverter& c) { c.DefVar(t, Type::INT, {"x"}); }, Outcome::kNcErr,
             n.status},
            {"PutAttInt", [&](NcConverter& c) { c.PutAttInt("v", t, {1}); }, Outcome::kNcErr,
             n.attStatus},
            {"PutAttText", [&](NcConverter& c) { c.PutAttText(NcConverter::NcGlobal, t, "x"); },
             Outcome::kNcErr, n.attStatus},
            {"PutAttStrings", [&](NcConverter& c) { c.PutAttStrings("v", t, {"x"}); },
             Outcome::kNcErr, n.attStatus},
            {"PutAttUInt64", [&](NcConverter& c) { c.PutAttUInt64("v", t, {1}); }, Outcome::kNcErr,
             n.attStatus},
            {"DefGroup", [&](NcConverter& c) { c.Root().DefGroup(t); }, Outcome::kNcErr, n.status,
             "NcGroup::DefGroup"},
            {"DefDim of a group", [&](NcConverter& c) { c.Group("sub").DefDim(t, 2); },
             Outcome::kNcErr, n.status, "NcGroup::DefDim"},
            {"DefVar of a group",
             [&](NcConverter& c) { c.Group("sub").DefVar(t, Type::INT, {"x"}); }, Outcome::kNcErr,
             n.status, "NcGroup::DefVar"},
            {"PutAttText of a group",
             [&](NcConverter& c) { c.Group("sub").PutAttText(NcConverter::NcGlobal, t, "x"); },
             Outcome::kNcErr, n.attStatus, "NcGroup::PutAttText"},
        };
        // All cases share one object, so each also shows that the refusals before it left the
        // object working.
        for (const BadCase& c : cases) ExpectOutcome(c, nc);
        // Nothing was defined under another name.
        EXPECT_EQ(nc.InqDimCount(), 1);
        EXPECT_EQ(nc.InqVarCount(), 1);
        // Three of the attribute cases aimed at `v` and one at the global attributes; neither
        // place may have gained anything.
        EXPECT_EQ(nc.InqVarAttCount(0), 0);
        EXPECT_EQ(nc.InqGlobalAttCount(), 0);
        EXPECT_EQ(nc.Root().Groups().size(), 1U);
        // Counts what the group itself defines: the inherited "x" does not appear, so 0 is right
        // although the group can use it.
        EXPECT_EQ(nc.Group("sub").InqDimCount(), 0);
        EXPECT_EQ(nc.Group("sub").InqVarCount(), 0);
        EXPECT_EQ(nc.Group("sub").InqGlobalAttCount(), 0);
        nc.Close(false);
    }
    // The longest name netCDF takes is accepted.
    NcConverter nc;
    nc.Create(Path("longest.nc"));
    // Exactly NC_MAX_NAME characters, one fewer than the "too long" name above. The two together
    // fix the limit from both sides.
    const std::string longest(NC_MAX_NAME, 'n');
    nc.DefDim(longest, 2);
    EXPECT_EQ(nc.InqDimName(0), longest);
    nc.Close(false);
}

// ---- Bad arguments ----------------------------------------------------------------

TEST_F(ReliabilityInput, BadIdsPositionsAndSetsOnAnOpenFile) {
    NcConverter nc;
    nc.Open(Sample());
    // Used as start and count sets with 10000 entries for a variable of two dimensions. The cases
    // refer to it, so it has to outlive the loop that runs them.
    std::vector<std::int32_t> many(10000, 0);
    // One element short of the 2 x 3 = 6 values in `v`, for the reads that fill a buffer supplied
    // by the caller.
    std::array<std::int32_t, 5> five{};
    // In the sample, variable 0 is `v` with shape 2 x 3 and one attribute `a`, while variable id
    // -1 addresses the global attributes. The second argument of InqVarDimIds is a position among
    // the variable's dimensions, so 0 and 1 are valid and 2 is the first bad one.
    std::vector<BadCase> cases = {
        {"InqVarDimIds position -1", [](NcConverter& c) { c.InqVarDimIds(0, -1); },
         Outcome::kNative},
        {"InqVarDimIds position 2", [](NcConverter& c) { c.InqVarDimIds(0, 2); }, Outcome::kNative},
        {"InqVarDimIds position max", [](NcConverter& c) { c.InqVarDimIds(0, INT32_MAX); },
         Outcome::kNative},
        {"InqVarDimIds position min", [](NcConverter& c) { c.InqVarDimIds(0, INT32_MIN); },
         Outcome::kNative},
        {"InqGlobalAttName -1", [](NcConverter& c) { c.InqGlobalAttName(-1); }, Outcome::kNcErr,
         NC_ENOTATT},
        {"InqGlobalAttName 99", [](NcConverter& c) { c.InqGlobalAttName(99); }, Outcome::kNcErr,
         NC_ENOTATT},
        {"InqVarAttName attribute max", [](NcConverter& c) { c.InqVarAttName(0, INT32_MAX); },
         Outcome::kNcErr, NC_ENOTATT},
        {"InqVarAttType missing", [](NcConverter& c) { c.InqVarAttType(0, "nope"); },
         Outcome::kNcErr, NC_ENOTATT},
        {"InqVarAttType empty name", [](NcConverter& c) { c.InqVarAttType(0, ""); },
         Outcome::kNcErr, NC_ENOTATT},
        {"InqVarAttType huge name",
         [](NcConverter& c) { c.InqVarAttType(0, std::string(100000, 'a')); }, Outcome::kNcErr,
         NC_EMAXNAME},
        {"GetVarAttInt missing", [](NcConverter& c) { c.GetVarAttInt(0, "nope"); }, Outcome::kNcErr,
         NC_ENOTATT},
        {"GetVarAttInt of text", [](NcConverter& c) { c.GetVarAttInt(-1, "t"); }, Outcome::kNcErr,
         NC_ECHAR},
        {"GetVarAttString of numbers", [](NcConverter& c) { c.GetVarAttString(0, "a"); },
         Outcome::kNcErr, NC_ECHAR},
        {"GetVarAttDoubleArray huge name",
         [](NcConverter& c) { c.GetVarAttDoubleArray(0, std::string(100000, 'a')); },
         Outcome::kNcErr, NC_EMAXNAME},
        {"GetVarAttInt name with a NUL",
         [](NcConverter& c) { c.GetVarAttInt(0, std::string("a\0b", 3)); }, Outcome::kNcErr,
         NC_ENOTATT},
        {"GetVarAttIntArray name with a NUL",
         [](NcConverter& c) { c.GetVarAttIntArray(0, std::string("a\0", 2)); }, Outcome::kNcErr,
         NC_ENOTATT},
        {"GetGlobalAttString name with a NUL",
         [](NcConverter& c) { c.GetGlobalAttString(std::string("t\0x", 3)); }, Outcome::kNcErr,
         NC_ENOTATT, "GetVarAttString"},
        {"GetVarAttStrings name with a NUL",
         [](NcConverter& c) { c.GetVarAttStrings(-1, std::string("t\0", 2)); }, Outcome::kNcErr,
         NC_ENOTATT},
        {"InqVarAttType name with a NUL",
         [](NcConverter& c) { c.InqVarAttType(0, std::string("a\0", 2)); }, Outcome::kNcErr,
         NC_ENOTATT},
        {"GetVaraInt empty sets", [](NcConverter& c) { c.GetVaraInt(0, {}, {}); },
         Outcome::kNative},
        {"GetVaraInt short sets", [](NcConverter& c) { c.GetVaraInt(0, {0}, {1}); },
         Outcome::kNative},
        {"GetVaraInt long sets",
         [](NcConverter& c) {
             // Start and count need one entry for each dimension of the variable. Three entries
             // for two dimensions give the wrapper's own error, with no netCDF status.
             c.GetVaraInt(0, {0, 0, 0}, {1, 1, 1});
         },
         Outcome::kNative},
        {"GetVaraInt sets of 10000", [&](NcConverter& c) { c.GetVaraInt(0, many, many); },
         Outcome::kNative},
        {"GetVaraInt start past the end",
         [](NcConverter& c) {
             // y has length 2, so the valid starts are 0 and 1; this one is the first past the
             // end.
             c.GetVaraInt(0, {2, 0}, {1, 1});
         },
         Outcome::kNcErr, NC_EINVALCOORDS},
        {"GetVaraInt start max",
         [](NcConverter& c) {
             c.GetVaraInt(0, {INT32_MAX, 0}, {1, 1});
         },
         Outcome::kNcErr, NC_EINVALCOORDS},
        {"GetVaraInt start negative",
         [](NcConverter& c) {
             // netCDF takes starts as size_t, where -1 turns into a huge coordinate. It therefore
             // gets the same status as a start past the end.
             c.GetVaraInt(0, {-1, 0}, {1, 1});
         },
         Outcome::kNcErr, NC_EINVALCOORDS},
        {"GetVaraInt count past the end",
         [](NcConverter& c) {
             // The start is valid, but 0 + 3 passes the length 2. netCDF reports that as an edge
             // error, not as bad coordinates.
             c.GetVaraInt(0, {0, 0}, {3, 1});
         },
         Outcome::kNcErr, NC_EEDGE},
        {"GetVaraInt negative count",
         [](NcConverter& c) {
             // The number of values is -1 x 1 = -1. The error is expected from the allocation of
             // the result, hence the operation name "Malloc".
             c.GetVaraInt(0, {0, 0}, {-1, 1});
         },
         Outcome::kNative, 0, "Malloc"},
        {"GetVaraInt two negative counts",
         [](NcConverter& c) {
             // Here the product is -1 x -1 = 1, which looks like a valid size. Checking only the
             // product would let it through, so the counts must be refused one by one, and
             // GetVaraInt itself reports it.
             c.GetVaraInt(0, {0, 0}, {-1, -1});
         },
         Outcome::kNative},
        {"GetVaraInt huge counts",
         [](NcConverter& c) {
             // About 4.6e18 elements, or 1.8e19 bytes, which no allocation can satisfy. The error
             // must come from there, before netCDF can object to the counts.
             c.GetVaraInt(0, {0, 0}, {INT32_MAX, INT32_MAX});
         },
         Outcome::kNative, 0, "Malloc"},
        {"GetVaraInt into 5 of 6",
         [&](NcConverter& c) {
             // The read needs six elements and the buffer has five. It must be refused instead of
             // writing past the end.
             c.GetVaraInt(0, {0, 0}, {2, 3}, std::span<std::int32_t>(five));
         },
         Outcome::kNative},
        {"GetVaraInt into nothing",
         [](NcConverter& c) {
             c.GetVaraInt(0, {0, 0}, {1, 1}, std::span<std::int32_t>());
         },
         Outcome::kNative},
        {"GetVaraInt zero count",
         [](NcConverter& c) {
             // A zero count is legal: 0 x 3 = 0 values. The result is checked inside the operation
             // because ExpectOutcome sees only whether it threw.
             EXPECT_TRUE(c.GetVaraInt(0, {0, 0}, {0, 3}).empty());
         },
         Outcome::kSucceeds},
        {"GetVaraInt zero count into nothing",
         [](NcConverter& c) {
             // Nothing is to be stored, so even an empty buffer is large enough. Compare the case
             // before last, where one value into an empty buffer is refused.
             c.GetVaraInt(0, {1, 0}, {0, 3}, std::span<std::int32_t>());
         },
         Outcome::kSucceeds},
    };
    // Every id-taking operation with ids that name nothing.
    for (const std::int32_t id : {-2, 99, INT32_MAX, INT32_MIN}) {
        // The id -1 is left out of the list because the attribute calls take it to mean the global
        // attributes.
        const std::string s = std::to_string(id);
        // Appends one kNcErr row for the current id. The id goes after a space, as in "InqDimName
        // 99", so the first word is still the operation's name.
        const auto add = [&](const std::string& name, std::function<void(NcConverter&)> op,
                             int status, const char* func = nullptr) {
            cases.push_back({name + " " + s, std::move(op), Outcome::kNcErr, status, func});
        };
        // Here and below the lambdas capture `id` by value. The rows run only after this loop has
        // ended, when a reference to its variable would dangle.
        add(
            "InqDimName", [id](NcConverter& c) { c.InqDimName(id); }, NC_EBADDIM);
        add(
            "InqDimLen", [id](NcConverter& c) { c.InqDimLen(id); }, NC_EBADDIM);
        add(
            "InqVarType", [id](NcConverter& c) { c.InqVarType(id); }, NC_ENOTVAR);
        add(
            "InqVarName", [id](NcConverter& c) { c.InqVarName(id); }, NC_ENOTVAR);
        add(
            "InqVarDimCount", [id](NcConverter& c) { c.InqVarDimCount(id); }, NC_ENOTVAR);
        // InqVarDimIds asks for the number of dimensions first, so a bad variable id is reported
        // under InqVarDimCount.
        add(
            "InqVarDimIds", [id](NcConverter& c) { c.InqVarDimIds(id, 0); }, NC_ENOTVAR,
            "InqVarDimCount");
        add(
            "InqVarAttCount", [id](NcConverter& c) { c.InqVarAttCount(id); }, NC_ENOTVAR);
        add(
            "InqVarAttName", [id](NcConverter& c) { c.InqVarAttName(id, 0); }, NC_ENOTVAR);
        // "a" exists on the sample's variable, so the id is the only thing wrong in this and the
        // following attribute cases.
        add(
            "InqVarAttType", [id](NcConverter& c) { c.InqVarAttType(id, "a"); }, NC_ENOTVAR);
        add(
            "GetVarAttInt", [id](NcConverter& c) { c.GetVarAttInt(id, "a"); }, NC_ENOTVAR);
        add(
            "GetVarAttFloatArray", [id](NcConverter& c) { c.GetVarAttFloatArray(id, "a"); },
            NC_ENOTVAR);
        add(
            "GetVarAttString", [id](NcConverter& c) { c.GetVarAttString(id, "a"); }, NC_ENOTVAR);
        add(
            "GetVarAttStrings", [id](NcConverter& c) { c.GetVarAttStrings(id, "a"); }, NC_ENOTVAR);
        // The sets have one entry, which would not fit `v` either. The expected status shows that
        // the variable is looked up before the lengths are compared.
        add(
            "GetVaraShort", [id](NcConverter& c) { c.GetVaraShort(id, {0}, {1}); }, NC_ENOTVAR);
        // The variable is valid here and the id serves as the attribute's number, so the status
        // changes to NC_ENOTATT.
        add(
            "InqVarAttName attid", [id](NcConverter& c) { c.InqVarAttName(0, id); }, NC_ENOTATT);
        add(
            "GetVaraText", [id](NcConverter& c) { c.GetVaraText(id, {0}, {1}); }, NC_ENOTVAR);
        add(
            "GetVaraStrings", [id](NcConverter& c) { c.GetVaraStrings(id, {0}, {1}); }, NC_ENOTVAR);
        // A variable that does not exist is an error even for a yes-or-no question; it must not be
        // answered with false.
        add(
            "HasVarAtt", [id](NcConverter& c) { c.HasVarAtt(id, "a"); }, NC_ENOTVAR);
        // Storage inquiries and the chunk cache.
        add(
            "InqVarQuantize", [id](NcConverter& c) { c.InqVarQuantize(id); }, NC_ENOTVAR);
        add(
            "InqVarDeflate", [id](NcConverter& c) { c.InqVarDeflate(id); }, NC_ENOTVAR);
        add(
            "InqVarChunking", [id](NcConverter& c) { c.InqVarChunking(id); }, NC_ENOTVAR);
        add(
            "InqVarFilters", [id](NcConverter& c) { c.InqVarFilters(id); }, NC_ENOTVAR);
        add(
            "InqVarEndian", [id](NcConverter& c) { c.InqVarEndian(id); }, NC_ENOTVAR);
        // The cache settings are acceptable ones. Bad settings on a valid variable are tried in
        // BadArgumentsToWrites.
        add(
            "SetVarChunkCache", [id](NcConverter& c) { c.SetVarChunkCache(id, 1024, 7, 0.5F); },
            NC_ENOTVAR);
        add(
            "InqVarChunkCache", [id](NcConverter& c) { c.InqVarChunkCache(id); }, NC_ENOTVAR);
        add(
            "InqVarFill", [id](NcConverter& c) { c.InqVarFill(id); }, NC_ENOTVAR);
        add(
            "GetVaraDoubleCF", [id](NcConverter& c) { c.GetVaraDoubleCF(id, {0}, {1}); },
            NC_ENOTVAR);
        add(
            "GetVaraFloatCF", [id](NcConverter& c) { c.GetVaraFloatCF(id, {0}, {1}); }, NC_ENOTVAR);
        add(
            "GetVarsShort", [id](NcConverter& c) { c.GetVarsShort(id, {0}, {1}, {1}); },
            NC_ENOTVAR);
        add(
            "InqDimLength", [id](NcConverter& c) { c.InqDimLength(id); }, NC_EBADDIM);
        add(
            "InqDimIsUnlimited", [id](NcConverter& c) { c.InqDimIsUnlimited(id); }, NC_EBADDIM);
        // The root group's members, as the object's.
        add(
            "NcGroup::InqDimName", [id](NcConverter& c) { c.Root().InqDimName(id); }, NC_EBADDIM,
            "NcGroup::InqDimName");
        add(
            "NcGroup::InqDimIsUnlimited", [id](NcConverter& c) { c.Root().InqDimIsUnlimited(id); },
            NC_EBADDIM, "NcGroup::InqDimIsUnlimited");
        add(
            "NcGroup::GetVaraShort", [id](NcConverter& c) { c.Root().GetVaraShort(id, {0}, {1}); },
            NC_ENOTVAR, "NcGroup::GetVaraShort");
        add(
            "NcGroup::GetVarAttStrings",
            [id](NcConverter& c) { c.Root().GetVarAttStrings(id, "a"); }, NC_ENOTVAR,
            "NcGroup::GetVarAttStrings");
        add(
            "NcGroup::InqVarAttName attid", [id](NcConverter& c) { c.Root().InqVarAttName(0, id); },
            NC_ENOTATT, "NcGroup::InqVarAttName");
        // The group's version also counts the dimensions first, so the error names
        // NcGroup::InqVarDimCount.
        add(
            "NcGroup::InqVarDimIds", [id](NcConverter& c) { c.Root().InqVarDimIds(id, 0); },
            NC_ENOTVAR, "NcGroup::InqVarDimCount");
        add(
            "NcGroup::InqVarFilters", [id](NcConverter& c) { c.Root().InqVarFilters(id); },
            NC_ENOTVAR, "NcGroup::InqVarFilters");
        add(
            "NcGroup::SetVarChunkCache",
            [id](NcConverter& c) { c.Root().SetVarChunkCache(id, 1024, 7, 0.5F); }, NC_ENOTVAR,
            "NcGroup::SetVarChunkCache");
        add(
            "NcGroup::InqVarFill", [id](NcConverter& c) { c.Root().InqVarFill(id); }, NC_ENOTVAR,
            "NcGroup::InqVarFill");
        add(
            "NcGroup::GetVaraFloatCF",
            [id](NcConverter& c) { c.Root().GetVaraFloatCF(id, {0}, {1}); }, NC_ENOTVAR,
            "NcGroup::GetVaraFloatCF");
        add(
            "NcGroup::GetVarsInt", [id](NcConverter& c) { c.Root().GetVarsInt(id, {0}, {1}, {1}); },
            NC_ENOTVAR, "NcGroup::GetVarsInt");
    }
    // Names on the read side that name nothing, or that netCDF cannot take.
    const struct {
        const char* what;
        std::string name;
        // A lookup by name fails with a different status for variables and dimensions when the
        // name is merely absent or empty. When the name itself is unacceptable, both give the same
        // one.
        int varStatus;
        int dimStatus;
    } names[] = {
        {"missing", "nope", NC_ENOTVAR, NC_EBADDIM},
        {"empty", "", NC_ENOTVAR, NC_EBADDIM},
        {"huge", std::string(100000, 'a'), NC_EMAXNAME, NC_EMAXNAME},
        {"with a NUL", std::string("v\0", 2), NC_EBADNAME, NC_EBADNAME},
    };
    for (const auto& n : names) {
        // Captured by value below: this local is gone by the time the rows run.
        const std::string name = n.name;
        cases.push_back({std::string("InqVarId ") + n.what,
                         [name](NcConverter& c) { c.InqVarId(name); }, Outcome::kNcErr,
                         n.varStatus});
        cases.push_back({std::string("InqDimId ") + n.what,
                         [name](NcConverter& c) { c.InqDimId(name); }, Outcome::kNcErr,
                         n.dimStatus});
        cases.push_back({std::string("NcGroup::InqVarId ") + n.what,
                         [name](NcConverter& c) { c.Root().InqVarId(name); }, Outcome::kNcErr,
                         n.varStatus, "NcGroup::InqVarId"});
        // Only the non-empty names are tried as groups. Each gives NC_ENOGRP, whether the name is
        // absent, too long or has a NUL in it.
        if (!n.name.empty()) {
            cases.push_back({std::string("Group ") + n.what,
                             [name](NcConverter& c) { c.Group(name); }, Outcome::kNcErr,
                             NC_ENOGRP});
        }
    }
    // Too long a name raises an error here as well, rather than counting as an attribute that is
    // not there.
    cases.push_back({"HasVarAtt huge name",
                     [](NcConverter& c) { c.HasVarAtt(0, std::string(100000, 'a')); },
                     Outcome::kNcErr, NC_EMAXNAME});
    // The global form is reported under HasVarAtt. Its status for a NUL is NC_EBADNAME, whereas
    // the attribute reads above give NC_ENOTATT for such names.
    cases.push_back({"HasGlobalAtt name with a NUL",
                     [](NcConverter& c) { c.HasGlobalAtt(std::string("t\0", 2)); }, Outcome::kNcErr,
                     NC_EBADNAME, "HasVarAtt"});
    // `v` holds ints. Reading it as strings gives NC_EBADTYPE, while reading it as text in the
    // next case gives netCDF's character conversion error, NC_ECHAR.
    cases.push_back({"GetVaraStrings of an int",
                     [](NcConverter& c) {
                         c.GetVaraStrings(0, {0, 0}, {1, 1});
                     },
                     Outcome::kNcErr, NC_EBADTYPE});
    cases.push_back({"GetVaraText of an int",
                     [](NcConverter& c) {
                         c.GetVaraText(0, {0, 0}, {1, 1});
                     },
                     Outcome::kNcErr, NC_ECHAR});
    cases.push_back({"GetVarsInt zero stride",
                     [](NcConverter& c) {
                         // The stride along x is 0, which would never advance. The wrapper refuses
                         // it with its own error.
                         c.GetVarsInt(0, {0, 0}, {1, 1}, {1, 0});
                     },
                     Outcome::kNative});
    cases.push_back({"GetVarsInt stride set too long",
                     [](NcConverter& c) {
                         // Strides follow the same rule as start and count: one entry for each
                         // dimension, so three are refused.
                         c.GetVarsInt(0, {0, 0}, {1, 1}, {1, 1, 1});
                     },
                     Outcome::kNative});
    cases.push_back({"GetVarsInt into 5 of 6",
                     [&](NcConverter& c) {
                         // The space needed follows from the counts alone, 2 x 3 = 6; the strides
                         // do not change it.
                         c.GetVarsInt(0, {0, 0}, {2, 3}, {1, 1}, std::span<std::int32_t>(five));
                     },
                     Outcome::kNative});
    cases.push_back({"GetVarsInt stride past the end",
                     [](NcConverter& c) {
                         // Along x this would read indexes 0 and 3, and the last valid index is 2.
                         // The same counts with stride 2 would fit, reading 0 and 2.
                         c.GetVarsInt(0, {0, 0}, {2, 2}, {1, 3});
                     },
                     Outcome::kNcErr, NC_EEDGE});
    cases.push_back({"GetVarsInt huge stride",
                     [](NcConverter& c) {
                         // The second x index would be 2147483647. It has to be reported as past
                         // the edge and must not wrap round to a small index.
                         c.GetVarsInt(0, {0, 0}, {1, 2}, {1, INT32_MAX});
                     },
                     Outcome::kNcErr, NC_EEDGE});
    cases.push_back({"GetVaraFloatCF short sets",
                     [](NcConverter& c) { c.GetVaraFloatCF(0, {0}, {1}); }, Outcome::kNative});
    cases.push_back({"GetVaraDoubleCF negative count",
                     [](NcConverter& c) {
                         // The CF reads size their result in the same way, so a single negative
                         // count fails in the allocation here too.
                         c.GetVaraDoubleCF(0, {0, 0}, {-1, 1});
                     },
                     Outcome::kNative, 0, "Malloc"});
    cases.push_back({"GetVaraFloatCF start negative",
                     [](NcConverter& c) {
                         // Only the second start is negative, so the check has to cover every
                         // dimension and not just the first.
                         c.GetVaraFloatCF(0, {0, -1}, {1, 1});
                     },
                     Outcome::kNcErr, NC_EINVALCOORDS});
    cases.push_back({"GetVaraDoubleCF into nothing",
                     [](NcConverter& c) {
                         c.GetVaraDoubleCF(0, {0, 0}, {1, 1}, std::span<double>());
                     },
                     Outcome::kNative});
    cases.push_back({"GetVaraText negative count",
                     [](NcConverter& c) {
                         // The variable is an int, which alone would give NC_ECHAR as above. The
                         // bad size is found first, so the allocation's error is the one expected.
                         c.GetVaraText(0, {0, 0}, {-1, 1});
                     },
                     Outcome::kNative, 0, "Malloc"});
    int n = 0;
    // Every case uses the same open object, one after another, so a refusal that damaged its state
    // would upset the cases after it or the reads below.
    for (const BadCase& c : cases) {
        ExpectOutcome(c, nc);
        ++n;
    }
    // None of it disturbed the file or the object.
    EXPECT_THAT(nc.GetVaraInt(0, {1, 0}, {1, 3}), ElementsAre(4, 5, 6));
    EXPECT_EQ(nc.GetGlobalAttString("t"), "text");
    std::cout << "[figures] bad arguments on an open file: " << n << " cases\n";
}

// Writes need two tables: the first runs in define mode and the second after EndDef, when defining
// calls are themselves among the errors.
TEST_F(ReliabilityInput, BadArgumentsToWrites) {
    NcConverter nc;
    nc.Create(Path("w.nc"));
    nc.DefDim("y", 2);
    nc.DefDim("x", 3);
    nc.DefVar("v", Type::INT, {"y", "x"});
    // Names are looked up in the object's own table before netCDF is called, so an unknown one
    // gives a native error from GetId. In the PutAttShort row both the variable and the empty
    // value list are bad, and the name is reported first.
    const std::vector<BadCase> defines = {
        {"DefVar type 99", [](NcConverter& c) { c.DefVar("t99", static_cast<Type>(99), {"x"}); },
         Outcome::kNcErr, NC_EBADTYPE},
        {"DefVar type -1", [](NcConverter& c) { c.DefVar("tm", static_cast<Type>(-1), {"x"}); },
         Outcome::kNcErr, NC_EINVAL},
        {"DefVar undefined dimension",
         [](NcConverter& c) {
             // "x" is defined and "z" is not, so one unknown dimension among valid ones is enough
             // to refuse the variable.
             c.DefVar("u", Type::INT, {"x", "z"});
         },
         Outcome::kNative, 0, "GetId"},
        {"DefDim twice", [](NcConverter& c) { c.DefDim("x", 4); }, Outcome::kNcErr, NC_ENAMEINUSE},
        {"DefDim length -5", [](NcConverter& c) { c.DefDim("n", -5); }, Outcome::kNcErr,
         NC_EDIMSIZE},
        {"PutAttInt empty", [](NcConverter& c) { c.PutAttInt("v", "a", {}); },
         Outcome::kOutOfRange},
        {"PutAttDouble empty", [](NcConverter& c) { c.PutAttDouble("v", "a", {}); },
         Outcome::kOutOfRange},
        {"PutAttShort unknown variable", [](NcConverter& c) { c.PutAttShort("w", "a", {}); },
         Outcome::kNative, 0, "GetId"},
    };
    // Every row expects a refusal, so `v` with its two dimensions stays the only variable. The
    // count at the end of the test confirms it.
    for (const BadCase& c : defines) ExpectOutcome(c, nc);
    nc.EndDef();
    std::vector<std::int32_t> many(10000, 0);
    // These rows run in data mode on `v`, shape 2 x 3. An empty value list gives
    // std::out_of_range, and a list that is too short gives a native error. An unknown name comes
    // before both. The reserved global name passes the lookup, so netCDF is the one to refuse it
    // as a variable.
    const std::vector<BadCase> writes = {
        {"PutVaraInt no values",
         [](NcConverter& c) {
             c.PutVaraInt("v", {0, 0}, {1, 1}, {});
         },
         Outcome::kOutOfRange},
        {"PutVaraInt too few values",
         [](NcConverter& c) {
             // The counts ask for 2 x 3 = 6 values and five are given. Without the check netCDF
             // would read past the end of the list.
             c.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5});
         },
         Outcome::kNative},
        {"PutVaraInt empty sets", [](NcConverter& c) { c.PutVaraInt("v", {}, {}, {1}); },
         Outcome::kNative},
        {"PutVaraInt sets of 10000", [&](NcConverter& c) { c.PutVaraInt("v", many, many, {1}); },
         Outcome::kNative},
        {"PutVaraInt negative count",
         [](NcConverter& c) {
             // Reported by the write itself, whereas the matching read fails in "Malloc" while
             // making room for its result.
             c.PutVaraInt("v", {0, 0}, {-1, 1}, {1});
         },
         Outcome::kNative},
        {"PutVaraInt two negative counts",
         [](NcConverter& c) {
             // The product is -1 x -1 = 1, exactly the number of values given. Comparing sizes
             // alone would accept this, so each count has to be checked.
             c.PutVaraInt("v", {0, 0}, {-1, -1}, {1});
         },
         Outcome::kNative},
        {"PutVaraShort start past the end",
         [](NcConverter& c) {
             // Shorts may be written to an int variable, since netCDF converts numbers, so the
             // start is the only error: y has length 2.
             c.PutVaraShort("v", {5, 0}, {1, 1}, {1});
         },
         Outcome::kNcErr, NC_EINVALCOORDS},
        {"PutVaraShort start min",
         [](NcConverter& c) {
             c.PutVaraShort("v", {INT32_MIN, 0}, {1, 1}, {1});
         },
         Outcome::kNcErr, NC_EINVALCOORDS},
        {"PutVaraInt unknown variable", [](NcConverter& c) { c.PutVaraInt("w", {0}, {1}, {}); },
         Outcome::kNative, 0, "GetId"},
        {"PutVaraInt global name",
         [](NcConverter& c) { c.PutVaraInt(NcConverter::NcGlobal, {0}, {1}, {1}); },
         Outcome::kNcErr, NC_ENOTVAR},
        {"PutVaraDouble too few values",
         [](NcConverter& c) {
             c.PutVaraDouble("v", {0, 0}, {2, 3}, {1.0});
         },
         Outcome::kNative},
        {"PutVaraUInt64 negative start",
         [](NcConverter& c) {
             c.PutVaraUInt64("v", {0, -1}, {1, 1}, {1});
         },
         Outcome::kNcErr, NC_EINVALCOORDS},
        {"PutVaraText no values",
         [](NcConverter& c) {
             // `v` is not a text variable either, but the empty text is noticed first.
             c.PutVaraText("v", {0, 0}, {1, 1}, "");
         },
         Outcome::kOutOfRange},
        {"PutVaraText too few bytes",
         [](NcConverter& c) {
             // For text the counts are measured in bytes: six are needed and "abc" has three.
             c.PutVaraText("v", {0, 0}, {2, 3}, "abc");
         },
         Outcome::kNative},
        {"PutVaraStrings no values",
         [](NcConverter& c) {
             c.PutVaraStrings("v", {0, 0}, {1, 1}, {});
         },
         Outcome::kOutOfRange},
        {"PutVaraStrings a NUL inside",
         [](NcConverter& c) {
             // netCDF takes strings as C strings, which end at the first NUL. Storing this one
             // would silently shorten it, so it is refused.
             c.PutVaraStrings("v", {0, 0}, {1, 1}, {std::string("a\0", 2)});
         },
         Outcome::kNative},
        {"PutVaraStrings unknown variable",
         [](NcConverter& c) { c.PutVaraStrings("w", {0}, {1}, {}); }, Outcome::kNative, 0, "GetId"},
        {"PutAttStrings no values", [](NcConverter& c) { c.PutAttStrings("v", "s", {}); },
         Outcome::kOutOfRange},
        {"PutAttStrings a NUL inside",
         [](NcConverter& c) {
             // The first value is fine and the second is a lone NUL, so every value must be
             // checked before the attribute is written.
             c.PutAttStrings("v", "s", {"ok", std::string("\0", 1)});
         },
         Outcome::kNative},
        {"PutAttUByte empty", [](NcConverter& c) { c.PutAttUByte("v", "a", {}); },
         Outcome::kOutOfRange},
        {"DefVarDeflate in data mode", [](NcConverter& c) { c.DefVarDeflate("v", 1, false); },
         Outcome::kNcErr, NC_ELATEDEF},
        {"DefVarChunking wrong count", [](NcConverter& c) { c.DefVarChunking("v", {1}); },
         Outcome::kNative},
        {"DefVarDeflate unknown variable", [](NcConverter& c) { c.DefVarDeflate("w", 1, false); },
         Outcome::kNative, 0, "GetId"},
        {"DefVarQuantize in data mode",
         [](NcConverter& c) { c.DefVarQuantize("v", Morvane::NcQuantize::BITGROOM, 3); },
         Outcome::kNcErr, NC_ELATEDEF},
        {"DefVarQuantize unknown variable",
         [](NcConverter& c) { c.DefVarQuantize("w", Morvane::NcQuantize::BITGROOM, 3); },
         Outcome::kNative, 0, "GetId"},
        // netCDF 4.9.0 says "not allowed in define mode" for filters in data mode.
        {"DefVarSzip in data mode", [](NcConverter& c) { c.DefVarSzip("v", 32, 2); },
         Outcome::kNcErr, NC_EINDEFINE},
        {"DefVarFilter in data mode", [](NcConverter& c) { c.DefVarFilter("v", 3, {}); },
         Outcome::kNcErr, NC_EINDEFINE},
        {"DefVarFilter unknown variable", [](NcConverter& c) { c.DefVarFilter("w", 3, {}); },
         Outcome::kNative, 0, "GetId"},
        {"DefVarFilter global name",
         [](NcConverter& c) { c.DefVarFilter(NcConverter::NcGlobal, 3, {}); }, Outcome::kNcErr,
         NC_ENOTVAR},
        {"SetVarChunkCache negative slots",
         [](NcConverter& c) { c.SetVarChunkCache(0, 1024, -7, 0.5F); }, Outcome::kNcErr, NC_EINVAL},
        {"SetVarChunkCache preemption 2", [](NcConverter& c) { c.SetVarChunkCache(0, 1024, 7, 2); },
         Outcome::kNcErr, NC_EINVAL},
        {"RenameVar unknown variable", [](NcConverter& c) { c.RenameVar("w", "u"); },
         Outcome::kNative, 0, "GetId"},
        {"RenameVar to a name with a NUL",
         [](NcConverter& c) { c.RenameVar("v", std::string("u\0", 2)); }, Outcome::kNcErr,
         NC_EBADNAME},
        {"RenameVar to the empty name", [](NcConverter& c) { c.RenameVar("v", ""); },
         Outcome::kNcErr, NC_EBADNAME},
        {"RenameVar to the global name",
         [](NcConverter& c) { c.RenameVar("v", NcConverter::NcGlobal); },
         Outcome::kInvalidArgument},
        {"RenameDim to a name in use", [](NcConverter& c) { c.RenameDim("y", "x"); },
         Outcome::kNcErr, NC_ENAMEINUSE},
        {"RenameDim unknown dimension", [](NcConverter& c) { c.RenameDim("z", "q"); },
         Outcome::kNative, 0, "GetId"},
        {"RenameAtt missing attribute", [](NcConverter& c) { c.RenameAtt("v", "nope", "a"); },
         Outcome::kNcErr, NC_ENOTATT},
        {"RenameAtt huge name",
         [](NcConverter& c) { c.RenameAtt("v", "nope", std::string(100000, 'a')); },
         Outcome::kNcErr, NC_EMAXNAME},
        {"DelAtt missing attribute", [](NcConverter& c) { c.DelAtt(NcConverter::NcGlobal, "n"); },
         Outcome::kNcErr, NC_ENOTATT},
        {"DelAtt unknown variable", [](NcConverter& c) { c.DelAtt("w", "a"); }, Outcome::kNative, 0,
         "GetId"},
        {"CloseToMemory of a file on disk", [](NcConverter& c) { c.CloseToMemory(); },
         Outcome::kNcErr, NC_EINMEMORY},
        {"DefVarFill unknown variable", [](NcConverter& c) { c.DefVarFill("w", true); },
         Outcome::kNative, 0, "GetId"},
        {"DefVarFill in data mode", [](NcConverter& c) { c.DefVarFill("v", true); },
         Outcome::kNcErr, NC_ELATEDEF},
        {"PutVarsInt negative stride",
         [](NcConverter& c) {
             // Strides must be positive: -1 is refused by the wrapper itself, like the zero stride
             // in the read cases.
             c.PutVarsInt("v", {0, 0}, {1, 1}, {-1, 1}, {1});
         },
         Outcome::kNative},
        {"PutVarsInt too few values",
         [](NcConverter& c) {
             // The strides are valid, picking x = 0 and x = 2. The counts ask for 2 x 2 = 4 values
             // and only three are given.
             c.PutVarsInt("v", {0, 0}, {2, 2}, {1, 2}, {1, 2, 3});
         },
         Outcome::kNative},
        {"PutVarsDouble no values",
         [](NcConverter& c) {
             c.PutVarsDouble("v", {0, 0}, {1, 1}, {1, 1}, {});
         },
         Outcome::kOutOfRange},
        {"PutVarsInt unknown variable",
         [](NcConverter& c) { c.PutVarsInt("w", {0}, {1}, {1}, {}); }, Outcome::kNative, 0,
         "GetId"},
        {"PutVarsShort negative start",
         [](NcConverter& c) {
             c.PutVarsShort("v", {-1, 0}, {1, 1}, {1, 1}, {1});
         },
         Outcome::kNcErr, NC_EINVALCOORDS},
    };
    // No row expects success, so `v` must still have its name, shape and place in the file when
    // the real writes below begin.
    for (const BadCase& c : writes) ExpectOutcome(c, nc);
    // Texts: empty, 1 MB, NULs inside; all round-trip exactly.
    const std::string big(1 << 20, 'z');
    // The explicit length keeps all four bytes. The text has a NUL in the middle and one at the
    // end, so both cutting at the first and trimming the last would show.
    const std::string nuls("a\0b\0", 4);
    // The file is in data mode at this point; netCDF-4 files change to define mode and back on
    // their own for attributes and data.
    nc.PutAttText("v", "empty", "");
    nc.PutAttText("v", "big", big);
    nc.PutAttText("v", "nuls", nuls);
    nc.PutVaraInt("v", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6});
    // Closing and opening again makes the checks below read what was stored in the file, not what
    // the object remembers.
    nc.Close(false);
    nc.Open(Path("w.nc"));
    EXPECT_EQ(nc.GetVarAttString(0, "empty"), "");
    // Compared with == inside EXPECT_TRUE so that a failure does not print two texts of 1 MB.
    EXPECT_TRUE(nc.GetVarAttString(0, "big") == big);
    EXPECT_EQ(nc.GetVarAttString(0, "nuls"), nuls);
    EXPECT_THAT(nc.GetVaraInt(0, {0, 0}, {2, 3}), ElementsAre(1, 2, 3, 4, 5, 6));
    // The refused DefVar calls left no variable behind.
    EXPECT_EQ(nc.InqVarCount(), 1);
}

TEST_F(ReliabilityInput, PathsThatAreNoNetcdfFile) {
    const std::string sub = Path("sub");
    fs::create_directory(sub);
    const std::string fifo = Path("fifo");
    // Asserted, because the two time-limited checks below mean nothing without a real FIFO.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    WriteFile(Path("text.nc"), "not netCDF at all");
    // netCDF passes system errors on as positive errno values, such as ENOENT, next to its own
    // negative codes, so both kinds appear as statuses. A missing directory gives EACCES for
    // Create, not ENOENT. A path with a NUL must be refused before the system sees it: cut at the
    // NUL, the Open row would succeed on the sample.
    const std::vector<BadCase> cases = {
        {"Open a directory", [&](NcConverter& c) { c.Open(sub); }, Outcome::kNcErr, NC_ENOTNC},
        {"Create a directory", [&](NcConverter& c) { c.Create(sub); }, Outcome::kNcErr, EACCES},
        {"Open a missing file", [&](NcConverter& c) { c.Open(Path("missing.nc")); },
         Outcome::kNcErr, ENOENT},
        {"Create in a missing directory", [&](NcConverter& c) { c.Create(Path("missing/x.nc")); },
         Outcome::kNcErr, EACCES},
        {"Open the empty path", [](NcConverter& c) { c.Open(""); }, Outcome::kNcErr, NC_EURL},
        {"Create the empty path", [](NcConverter& c) { c.Create(""); }, Outcome::kNcErr, NC_EURL},
        {"Open a text file", [&](NcConverter& c) { c.Open(Path("text.nc")); }, Outcome::kNcErr,
         NC_ENOTNC},
        {"Open /dev/null", [](NcConverter& c) { c.Open("/dev/null"); }, Outcome::kNcErr, NC_ENOTNC},
        {"Open a /proc file", [](NcConverter& c) { c.Open("/proc/self/status"); }, Outcome::kNcErr,
         EINVAL},
        {"Open a huge path", [](NcConverter& c) { c.Open("/" + std::string(100000, 'p')); },
         Outcome::kNcErr, ENAMETOOLONG},
        {"Open a path with a NUL",
         [&](NcConverter& c) { c.Open(Sample() + std::string("\0x", 2)); },
         Outcome::kInvalidArgument},
        {"Create a path with a NUL",
         [&](NcConverter& c) { c.Create(Path("n.nc") + std::string("\0x", 2)); },
         Outcome::kInvalidArgument},
    };
    // One object goes through all the refusals and must still open a real file at the end.
    NcConverter nc;
    for (const BadCase& c : cases) ExpectOutcome(c, nc);
    // A path cut at its NUL would have created this file.
    EXPECT_FALSE(Exists(Path("n.nc")));
    // The failed Create must not have replaced the directory.
    EXPECT_TRUE(fs::is_directory(sub));
    // A FIFO has no writer: opening it must not wait for one.
    EXPECT_TRUE(FinishesWithin(10, [&] {
        // Whether Open fails or returns is not tested here, so the exception is dropped; only the
        // time counts.
        NcConverter f;
        try {
            f.Open(fifo);
        } catch (const NcException&) {
        }
    })) << "Open of a FIFO hung";
    // Create is tried separately because it opens for writing. Close is inside the time limit too.
    EXPECT_TRUE(FinishesWithin(10, [&] {
        NcConverter f;
        try {
            f.Create(fifo);
            f.Close(false);
        } catch (const NcException&) {
        }
    })) << "Create over a FIFO hung";
    // The object is still usable.
    nc.Open(Sample());
    EXPECT_EQ(nc.InqVarCount(), 1);
}

TEST_F(ReliabilityInput, OperationsInTheWrongState) {
    const std::string sample = Sample();
    // Calls that need an open file. The table runs on objects that were never opened, closed or
    // moved from, and all three must give the same errors. Close is the exception: with nothing
    // open it succeeds even when compression is requested. Rows after it show that it changed
    // nothing. Three rows name the inner operation that raises, as on an open file.
    const auto idOps = std::vector<BadCase>{
        {"InqDimCount", [](NcConverter& c) { c.InqDimCount(); }, Outcome::kNcErr, NC_EBADID},
        {"InqVarCount", [](NcConverter& c) { c.InqVarCount(); }, Outcome::kNcErr, NC_EBADID},
        {"InqGlobalAttCount", [](NcConverter& c) { c.InqGlobalAttCount(); }, Outcome::kNcErr,
         NC_EBADID},
        {"InqDimName", [](NcConverter& c) { c.InqDimName(0); }, Outcome::kNcErr, NC_EBADID},
        {"InqVarDimIds", [](NcConverter& c) { c.InqVarDimIds(0, 0); }, Outcome::kNcErr, NC_EBADID,
         "InqVarDimCount"},
        {"GetGlobalAttString", [](NcConverter& c) { c.GetGlobalAttString("t"); }, Outcome::kNcErr,
         NC_EBADID, "GetVarAttString"},
        {"GetVarAttIntArray", [](NcConverter& c) { c.GetVarAttIntArray(0, "a"); }, Outcome::kNcErr,
         NC_EBADID},
        {"GetVaraInt",
         [](NcConverter& c) {
             c.GetVaraInt(0, {0, 0}, {1, 1});
         },
         Outcome::kNcErr, NC_EBADID},
        {"EndDef", [](NcConverter& c) { c.EndDef(); }, Outcome::kNcErr, NC_EBADID},
        {"Sync", [](NcConverter& c) { c.Sync(); }, Outcome::kNcErr, NC_EBADID},
        {"InqVarFill", [](NcConverter& c) { c.InqVarFill(0); }, Outcome::kNcErr, NC_EBADID},
        {"GetVaraDoubleCF",
         [](NcConverter& c) {
             c.GetVaraDoubleCF(0, {0, 0}, {1, 1});
         },
         Outcome::kNcErr, NC_EBADID},
        {"GetVarsInt",
         [](NcConverter& c) {
             c.GetVarsInt(0, {0, 0}, {1, 1}, {1, 1});
         },
         Outcome::kNcErr, NC_EBADID},
        {"DefDim", [](NcConverter& c) { c.DefDim("d", 1); }, Outcome::kNcErr, NC_EBADID},
        {"ReDef", [](NcConverter& c) { c.ReDef(); }, Outcome::kNcErr, NC_EBADID},
        {"InqFormat", [](NcConverter& c) { c.InqFormat(); }, Outcome::kNcErr, NC_EBADID},
        {"InqUnlimDims", [](NcConverter& c) { c.InqUnlimDims(); }, Outcome::kNcErr, NC_EBADID},
        {"InqDimIds", [](NcConverter& c) { c.InqDimIds(); }, Outcome::kNcErr, NC_EBADID},
        {"InqDimLength", [](NcConverter& c) { c.InqDimLength(0); }, Outcome::kNcErr, NC_EBADID},
        {"InqDimIsUnlimited", [](NcConverter& c) { c.InqDimIsUnlimited(0); }, Outcome::kNcErr,
         NC_EBADID},
        {"Describe", [](NcConverter& c) { c.Describe(); }, Outcome::kNcErr, NC_EBADID},
        {"Root", [](NcConverter& c) { c.Root(); }, Outcome::kNcErr, NC_EBADID},
        {"Group", [](NcConverter& c) { c.Group("/"); }, Outcome::kNcErr, NC_EBADID},
        {"Close", [](NcConverter& c) { c.Close(true); }, Outcome::kSucceeds},
        {"FilterAvailable", [](NcConverter& c) { c.FilterAvailable(1); }, Outcome::kNcErr,
         NC_EBADID},
        {"InqVarFilters", [](NcConverter& c) { c.InqVarFilters(0); }, Outcome::kNcErr, NC_EBADID},
        {"InqVarChunking", [](NcConverter& c) { c.InqVarChunking(0); }, Outcome::kNcErr, NC_EBADID},
        {"SetVarChunkCache", [](NcConverter& c) { c.SetVarChunkCache(0, 1, 1, 0); },
         Outcome::kNcErr, NC_EBADID},
        {"CloseToMemory", [](NcConverter& c) { c.CloseToMemory(); }, Outcome::kNcErr, NC_EBADID},
    };
    {
        // Calls that take ids reach netCDF's check of the file and give NC_EBADID. The calls by
        // name that follow stop earlier, at the lookup.
        SCOPED_TRACE("before Create or Open");
        NcConverter nc;
        for (const BadCase& c : idOps) ExpectOutcome(c, nc);
        // No name table yet: every name is missing.
        ExpectOutcome(
            {"PutAttText", [](NcConverter& c) { c.PutAttText(NcConverter::NcGlobal, "t", "x"); },
             Outcome::kNative, 0, "GetId"},
            nc);
        ExpectOutcome({"PutVaraInt", [](NcConverter& c) { c.PutVaraInt("v", {0}, {1}, {1}); },
                       Outcome::kNative, 0, "GetId"},
                      nc);
        // Here it is the dimension "x" that cannot be found; the new variable's own name is not
        // the problem.
        ExpectOutcome({"DefVar", [](NcConverter& c) { c.DefVar("v", Type::INT, {"x"}); },
                       Outcome::kNative, 0, "GetId"},
                      nc);
        ExpectOutcome({"Compress", [](NcConverter& c) { c.Compress(); }, Outcome::kInvalidArgument},
                      nc);
    }
    {
        SCOPED_TRACE("after Close");
        NcConverter nc;
        // The object had a valid file id once, so this shows that Close makes it forget the id.
        nc.Open(sample);
        nc.Close(false);
        for (const BadCase& c : idOps) ExpectOutcome(c, nc);
    }
    {
        SCOPED_TRACE("moved from");
        NcConverter from;
        from.Open(sample);
        // The table run on `from` includes Close(true). If the move had left the file id behind,
        // that call would close the file now owned by `to`.
        NcConverter to(std::move(from));
        for (const BadCase& c : idOps) ExpectOutcome(c, from);  // NOLINT(bugprone-use-after-move)
        // The sample's one variable is still reachable, so the file moved over intact and stayed
        // open.
        EXPECT_EQ(to.InqVarCount(), 1);
    }
    {
        SCOPED_TRACE("closed id reused by another object");
        // netCDF hands the freed id to the next file; the closed object must
        // not reach it.
        NcgenText("netcdf g { dimensions: a = 1 ; b = 1 ; c = 1 ; }", Path("g.nc"));
        // g.nc has three dimensions and the sample two, so the count tells which file a call has
        // reached.
        NcConverter first;
        first.Open(sample);
        first.Close(false);
        NcConverter second;
        second.Open(Path("g.nc"));
        // Had `first` kept its old id, this would return 3 from the other object's file instead of
        // raising an error.
        ExpectOutcome(
            {"InqDimCount", [](NcConverter& c) { c.InqDimCount(); }, Outcome::kNcErr, NC_EBADID},
            first);
        // A second Close has nothing to do. With a stale id it would close the file of `second`,
        // which the next line would notice.
        EXPECT_NO_THROW(first.Close(false));
        EXPECT_EQ(second.InqDimCount(), 3);
    }
    {
        SCOPED_TRACE("read-only file");
        NcConverter nc;
        // Tables from an earlier Create: the names are found, netCDF refuses.
        nc.Create(Path("w.nc"));
        // Same names in the same order as in the sample, so the ids in the tables also fit the
        // file opened next.
        nc.DefDim("y", 2);
        nc.DefDim("x", 3);
        nc.DefVar("v", Type::INT, {"y", "x"});
        nc.Close(false);
        nc.Open(sample);
        // The names resolve, so each refusal comes from netCDF. Most rows give NC_EPERM, but
        // EndDef gives NC_ENOTINDEFINE, because a file opened for reading was never in define
        // mode.
        const std::vector<BadCase> writes = {
            {"DefDim", [](NcConverter& c) { c.DefDim("d", 1); }, Outcome::kNcErr, NC_EPERM},
            {"DefVar", [](NcConverter& c) { c.DefVar("w", Type::INT, {"x"}); }, Outcome::kNcErr,
             NC_EPERM},
            {"PutAttText", [](NcConverter& c) { c.PutAttText(NcConverter::NcGlobal, "t", "x"); },
             Outcome::kNcErr, NC_EPERM},
            {"PutAttInt", [](NcConverter& c) { c.PutAttInt("v", "a", {9}); }, Outcome::kNcErr,
             NC_EPERM},
            // netCDF reports the data write through HDF5.
            {"PutVaraInt",
             [](NcConverter& c) {
                 // The value 9 occurs nowhere in the sample, so a write that got through would be
                 // seen in the check below.
                 c.PutVaraInt("v", {0, 0}, {1, 1}, {9});
             },
             Outcome::kNcErr, NC_EHDFERR},
            {"EndDef", [](NcConverter& c) { c.EndDef(); }, Outcome::kNcErr, NC_ENOTINDEFINE},
            {"ReDef", [](NcConverter& c) { c.ReDef(); }, Outcome::kNcErr, NC_EPERM},
            {"DefGroup", [](NcConverter& c) { c.Root().DefGroup("g"); }, Outcome::kNcErr, NC_EPERM,
             "NcGroup::DefGroup"},
            {"PutAttInt of the root group",
             [](NcConverter& c) { c.Root().PutAttInt("v", "a", {9}); }, Outcome::kNcErr, NC_EPERM,
             "NcGroup::PutAttInt"},
        };
        for (const BadCase& c : writes) ExpectOutcome(c, nc);
        nc.Close(false);
        // Read after Close, so anything flushed on closing would show as well.
        EXPECT_THAT(NcReadInts(sample, "v"), ElementsAre(1, 2, 3, 4, 5, 6));
        // The sample's `a` has two values, 1 and 2; a PutAttInt of {9} that took effect would have
        // left one.
        EXPECT_EQ(NcInqAtt(sample, "v", "a").len, 2U);
    }
}
