// Renames and deletions: the name tables follow them, the UTF-8 rules of the
// writes hold, and the renames that netCDF 4.9.0 gets wrong in netCDF-4
// files are refused before netCDF is called, in every order and at every
// moment, each result checked by netCDF and ncdump.
#include "TestSupport.h"

#include <netcdf.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Type = NcConverter::NcType;

namespace {

// The fixture adds nothing to TempDirTest; the name groups these tests, and they take their file
// paths from Path.
class Renames : public TempDirTest {};

// The names are those in force when the step runs, not those at the start. In "coordinate variable
// away and back" the second step therefore starts from "q", which the first step gave.
struct Step {
    bool var;  // a variable's rename, else a dimension's
    const char* from;
    const char* to;
};

// When a case is refused: never, only after the definitions reached the
// file, or at every moment.
enum class Refused { kNever, kAfterFirstEndDef, kAlways };

// The steps run in order on one open file. A refused step ends the sequence, and the file is then
// checked with the names that the earlier steps left.
struct RenameCase {
    const char* name;
    // When this is false, the dimension x still exists but no variable x does, so a case can give
    // the name x to v, w or s without meeting a name in use.
    bool coord;  // the file has the coordinate variable x(x)
    std::vector<Step> steps;
    Refused refused;
    // Counts from zero, so the default suits the cases of one step. It is read only at moments
    // when the case is refused; with kNever it has no effect.
    std::size_t refusedStep = 0;  // the step refused, when refused
};

// The moments: before the first EndDef, and after the definitions reached
// the file by EndDef, by a Sync in define mode, or by a section write in
// define mode, after a ReDef, and in a file opened for writing.
enum class Moment { kBeforeEndDef, kAfterEndDef, kAfterSync, kAfterWrite, kAfterReDef, kOpened };

// The text goes into SCOPED_TRACE, so a failure inside the nested loops tells which moment it
// belongs to.
const char* Name(Moment m) {
    switch (m) {
        case Moment::kBeforeEndDef:
            return "before the first EndDef";
        case Moment::kAfterEndDef:
            return "after EndDef";
        case Moment::kAfterSync:
            return "after Sync";
        case Moment::kAfterWrite:
            return "after a section write";
        case Moment::kAfterReDef:
            return "after ReDef";
        case Moment::kOpened:
            return "opened for writing";
    }
    // Reached only for a value outside the enumerators, since each of them returns above. The
    // switch has no default, which lets a compiler warn when a new moment is added but not named
    // here.
    return "";
}

// Every variable's values, by its name at the start.
const std::map<std::string, std::vector<int>> kValues = {
    {"x", {10, 20, 30}}, {"v", {1, 2, 3}}, {"w", {1, 2, 3, 4, 5, 6}}, {"s", {7}}};

}  // namespace

// Runs each case at each moment on a new file: define, reach the moment, rename, close, then read
// back with netCDF and ncdump. The maps varNames and dimNames model what the file should hold, and
// a step changes them only after its rename succeeded. A refused rename must therefore leave
// names, values and attributes as they were, and the closing checks prove it.
TEST_F(Renames, CoordinateRenamesInEveryOrderAndMoment) {
    // Dimensions x = 3, z = 2; variables [x(x)], v(x), w(x, z), s.
    const std::vector<RenameCase> cases = {
        {"coordinate variable alone", true, {{true, "x", "y"}}, Refused::kNever},
        {"its dimension alone", true, {{false, "x", "y"}}, Refused::kNever},
        {"variable, then dimension, to one name",
         true,
         {{true, "x", "y"}, {false, "x", "y"}},
         Refused::kAfterFirstEndDef,
         1},
        {"dimension, then variable, to one name",
         true,
         {{false, "x", "y"}, {true, "x", "y"}},
         Refused::kAfterFirstEndDef,
         1},
        {"both to different names", true, {{true, "x", "y"}, {false, "x", "q"}}, Refused::kNever},
        {"coordinate variable away and back",
         true,
         {{true, "x", "q"}, {true, "q", "x"}},
         Refused::kAfterFirstEndDef,
         1},
        {"dimension away and back",
         true,
         {{false, "x", "q"}, {false, "q", "x"}},
         Refused::kAfterFirstEndDef,
         1},
        {"data variable to its dimension's name",
         false,
         {{true, "v", "x"}},
         Refused::kAfterFirstEndDef},
        {"dimension to its data variable's name",
         false,
         {{false, "x", "v"}},
         Refused::kAfterFirstEndDef},
        {"2-D variable to its first dimension's name",
         false,
         {{true, "w", "x"}},
         Refused::kAfterFirstEndDef},
        {"2-D variable to its second dimension's name",
         false,
         {{true, "w", "z"}},
         Refused::kAfterFirstEndDef},
        {"variable to a dimension it does not use",
         false,
         {{true, "v", "z"}},
         Refused::kAfterFirstEndDef},
        {"dimension to a variable that does not use it",
         false,
         {{false, "z", "v"}},
         Refused::kAlways},
        {"second dimension to its variable's name", false, {{false, "z", "w"}}, Refused::kAlways},
        {"scalar to a dimension's name", false, {{true, "s", "x"}}, Refused::kAlways},
        {"dimension to a scalar's name", false, {{false, "x", "s"}}, Refused::kAlways},
        {"variable to a name in use", true, {{true, "x", "v"}}, Refused::kNever},
    };
    // Counts finished runs, those that end in a refusal included. With 17 cases and 6 moments a
    // full run prints 102; a failed ASSERT leaves the test before the line is printed.
    int checked = 0;
    for (const RenameCase& c : cases) {
        for (const Moment m : {Moment::kBeforeEndDef, Moment::kAfterEndDef, Moment::kAfterSync,
                               Moment::kAfterWrite, Moment::kAfterReDef, Moment::kOpened}) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(m));
            const std::string path = Path("r.nc");
            // Only this moment has no definitions in the file yet. The flag decides below both
            // whether a kAfterFirstEndDef case is refused and whether the values still have to be
            // written.
            const bool before = m == Moment::kBeforeEndDef;
            std::map<std::string, std::string> varNames;  // name at the start -> now
            std::map<std::string, std::string> dimNames;
            // x is left out when the case has no coordinate variable; otherwise writeAll and the
            // final checks would ask for a variable that was never defined.
            for (const auto& [v, values] : kValues) {
                if (v != "x" || c.coord) varNames[v] = v;
            }
            dimNames["x"] = "x";
            dimNames["z"] = "z";
            NcConverter nc;
            nc.Create(path);
            nc.DefDim("x", 3);
            nc.DefDim("z", 2);
            if (c.coord) nc.DefVar("x", Type::INT, {"x"});
            nc.DefVar("v", Type::INT, {"x"});
            nc.DefVar("w", Type::INT, {"x", "z"});
            nc.DefVar("s", Type::INT, {});
            // Captures varNames by reference and writes under the current names, so the same
            // lambda serves before the renames and, for kBeforeEndDef, after them. The values are
            // looked up by the name at the start, which never changes.
            const auto writeAll = [&] {
                for (const auto& [v, now] : varNames) {
                    const std::vector<int>& values = kValues.at(v);
                    // The shape follows the name at the start: w takes {3, 2} for its 6 values,
                    // the scalar s keeps an empty count for its single value, and the others take
                    // {3}. The start vector gets as many zeros as count has entries, so the ranks
                    // agree.
                    std::vector<std::int32_t> count;
                    if (v == "w")
                        count = {3, 2};
                    else if (v != "s")
                        count = {3};
                    nc.PutVaraInt(now, std::vector<std::int32_t>(count.size(), 0), count, values);
                }
            };
            // At every moment but kBeforeEndDef the values are written before the renames. Reading
            // them back later under the new names then shows that a rename did not lose or
            // exchange data.
            switch (m) {
                case Moment::kBeforeEndDef:
                    break;
                case Moment::kAfterEndDef:
                    nc.EndDef();
                    writeAll();
                    break;
                case Moment::kAfterSync:
                    nc.Sync();
                    writeAll();
                    break;
                case Moment::kAfterWrite:
                    // No EndDef comes first, unlike in the cases around it: this write itself has
                    // to bring the definitions to the file.
                    writeAll();
                    break;
                case Moment::kAfterReDef:
                    nc.EndDef();
                    writeAll();
                    // Being back in define mode does not restore the freedom of kBeforeEndDef. The
                    // definitions have reached the file, so the same cases are refused as after
                    // EndDef.
                    nc.ReDef();
                    break;
                case Moment::kOpened:
                    nc.EndDef();
                    writeAll();
                    nc.Close(false);
                    // The file is opened again through the same converter, so the names the
                    // renames work with must now come from the file and not from the definitions
                    // made above.
                    nc.OpenForWrite(path);
                    break;
            }
            // A kAlways case such as "scalar to a dimension's name" is refused at all six moments.
            // A kAfterFirstEndDef case is refused at five and must succeed at kBeforeEndDef.
            const bool refuses = c.refused == Refused::kAlways ||
                                 (c.refused == Refused::kAfterFirstEndDef && !before);
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                const Step& s = c.steps[i];
                auto& names = s.var ? varNames : dimNames;
                std::string start;
                // Finds the name at the start that now goes by s.from, because the maps are keyed
                // by it. For the step "q" to "x" the entry is x -> q, so start becomes "x" and
                // that entry is updated rather than a new one added under "q".
                for (const auto& [first, now] : names) {
                    if (now == s.from) start = first;
                }
                const auto rename = [&] {
                    if (s.var) {
                        nc.RenameVar(s.from, s.to);
                    } else {
                        nc.RenameDim(s.from, s.to);
                    }
                };
                // For "variable, then dimension, to one name" after EndDef, step 0 turns the
                // variable x into y and step 1 is refused here. The checks below then expect the
                // variable y beside a dimension still called x.
                if (refuses && i == c.refusedStep) {
                    const NcException e = Catch(rename);
                    EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0,
                                                 HasSubstr("netCDF cannot rename it so"),
                                                 s.var ? "RenameVar" : "RenameDim"));
                    const std::string& msg = e.NcMessage();
                    // The source text expected at the raising line is picked by the wording of the
                    // message, which ties each message to its own check. The third text stands for
                    // messages that mention neither a coordinate nor a scalar.
                    ExpectRaisingLine(e, msg.find("coordinate") != std::string::npos
                                             ? "CheckRename: a coordinate variable"
                                         : msg.find("scalar") != std::string::npos
                                             ? "CheckRename: as a scalar"
                                             : "CheckRename: not the variable's first");
                    break;
                }
                // This case is marked kNever because the converter's own rule does not refuse it;
                // netCDF does, with NC_ENAMEINUSE. The break skips the map update, so x is still
                // expected under its old name. The std::string makes this a comparison of text,
                // not of pointers.
                if (std::string(c.name) == "variable to a name in use") {
                    EXPECT_THAT(Catch(rename), IsNcException(Code::NC_ERR, NC_ENAMEINUSE,
                                                             NcText(NC_ENAMEINUSE), "RenameVar"));
                    break;
                }
                ASSERT_NO_THROW(rename());
                // Done only after the rename succeeded, so the next step and the final checks see
                // the name now in force.
                names[start] = s.to;
            }
            // The tables follow: attributes and (before EndDef) values by the
            // new names.
            for (const auto& [v, now] : varNames) nc.PutAttText(now, "was", v);
            // Nothing has been written yet at this moment, so the values go in now, under the new
            // names. At the other moments they are already in the file.
            if (before) {
                nc.EndDef();
                writeAll();
            }
            // Comes before ncdump and the netCDF readers below, which open the same path on their
            // own.
            ASSERT_NO_THROW(nc.Close(false));
            // netCDF and ncdump read every variable, under its new name, with
            // its values.
            const CommandResult dump = mvtest::Run("ncdump " + ShellQuote(path));
            EXPECT_EQ(dump.exitCode, 0) << dump.output;
            // The attribute "was" holds each variable's name at the start. Comparing it with v
            // shows that the variable found under the new name is the one meant, not another that
            // took its name.
            for (const auto& [v, now] : varNames) {
                EXPECT_THAT(NcReadInts(path, now), ElementsAreArray(kValues.at(v)))
                    << v << " as " << now;
                EXPECT_EQ(NcInqAtt(path, now, "was").bytes, v);
            }
            std::vector<std::string> dims;
            // The dimensions must come back in the order of their definition, x's before z's,
            // whatever they are called now.
            for (const NcDimInfo& d : NcDims(path)) dims.push_back(d.name);
            EXPECT_THAT(dims, ElementsAre(dimNames["x"], dimNames["z"]));
            ++checked;
        }
    }
    std::cout << "[figures] rename cases checked: " << checked << "\n";
}

// Below the root the same rules hold, and names come from netCDF.
TEST_F(Renames, InAGroup) {
    const std::string path = Path("g.nc");
    {
        NcConverter nc;
        nc.Create(path);
        Morvane::NcGroup g = nc.Root().DefGroup("g");
        g.DefDim("x", 3);
        g.DefVar("x", Type::INT, {"x"});
        g.DefVar("v", Type::INT, {"x"});
        g.PutAttText("v", "units", "m");
        nc.EndDef();
        g.PutVaraInt("x", {0}, {3}, {10, 20, 30});
        // Splits the coordinate pair: variable x now lies on dimension lat. Renaming the variable
        // to "lat" would join the two again and is refused, while "lon" matches no dimension and
        // is accepted.
        g.RenameDim("x", "lat");
        EXPECT_THAT(Catch([&] { g.RenameVar("x", "lat"); }),
                    IsNcException(Code::NATIVE_ERR, 0, HasSubstr("a coordinate variable"),
                                  "NcGroup::RenameVar"));
        g.RenameVar("x", "lon");
        g.RenameAtt("v", "units", "unit");
        // Uses the name given one line above, so it succeeds only if the attribute's rename took
        // effect.
        g.DelAtt("v", "unit");
        // The old name must be gone after the successful rename: the lookup fails in GetId, before
        // any rule about coordinate variables matters.
        EXPECT_THAT(Catch([&] { g.RenameVar("x", "y"); }),
                    IsNcException(Code::NATIVE_ERR, 0, Missing("x"), "GetId"));
        nc.Close(false);
    }
    EXPECT_EQ(mvtest::Run("ncdump " + ShellQuote(path)).exitCode, 0);
    NcConverter r;
    r.Open(path);
    Morvane::NcGroup g = r.Group("g");
    EXPECT_EQ(g.InqVarName(0), "lon");
    // Reaches the dimension through the variable's own dimension id, which shows that the variable
    // still lies on the renamed dimension.
    EXPECT_EQ(g.InqDimName(g.InqVarDimIds(0, 0)), "lat");
    EXPECT_THAT(g.GetVaraInt(0, {0}, {3}), ElementsAre(10, 20, 30));
    // Variable 1 is v, the second one defined. Its only attribute was renamed and then deleted, so
    // none is left.
    EXPECT_EQ(g.InqVarAttCount(1), 0);
}

// Compares whole messages, where the tests above look for fragments. A change of wording in the
// converter has to be made here too.
TEST_F(Renames, TheRefusalNamesTheRule) {
    NcConverter nc;
    nc.Create(Path("m.nc"));
    nc.DefDim("x", 3);
    nc.DefVar("x", Type::INT, {"x"});
    nc.EndDef();
    // Parts the dimension from the variable x. The next two calls try to join them again from
    // either side; both are refused, so each meets the same state, variable x on dimension lon.
    nc.RenameDim("x", "lon");
    EXPECT_THAT(Catch([&] { nc.RenameVar("x", "lon"); }),
                IsNcException(Code::NATIVE_ERR, 0,
                              "variable \"x\" would make \"lon\" a coordinate variable: netCDF "
                              "cannot rename it so after the first EndDef.",
                              "RenameVar"));
    EXPECT_THAT(Catch([&] { nc.RenameDim("lon", "x"); }),
                IsNcException(Code::NATIVE_ERR, 0,
                              "dimension \"lon\" would make \"x\" a coordinate variable: netCDF "
                              "cannot rename it so after the first EndDef.",
                              "RenameDim"));
    nc.DefVar("s", Type::INT, {});
    // The two scalar messages lack "after the first EndDef", because this pairing is refused at
    // every moment, as the kAlways cases above show.
    EXPECT_THAT(Catch([&] { nc.RenameDim("lon", "s"); }),
                IsNcException(Code::NATIVE_ERR, 0,
                              "dimension \"lon\" would share its name with scalar variable "
                              "\"s\": netCDF cannot rename it so.",
                              "RenameDim"));
    EXPECT_THAT(Catch([&] { nc.RenameVar("s", "lon"); }),
                IsNcException(Code::NATIVE_ERR, 0,
                              "variable \"s\" would share its name with dimension \"lon\" as a "
                              "scalar: netCDF cannot rename it so.",
                              "RenameVar"));
}

TEST_F(Renames, TablesFollowAndNamesFollowTheWriteRules) {
    const std::string path = Path("t.nc");
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("x", 2);
    nc.DefVar("v", Type::INT, {"x"});
    nc.PutAttInt("v", "a", {1});
    nc.PutAttText(NcConverter::NcGlobal, "title", "t");
    nc.RenameDim("x", "lon\xFF");  // U+FFFD in the file; the table keeps the name as passed
    // The bytes C3 A9 are valid UTF-8, so this name must reach the file unchanged. FF and FE never
    // occur in UTF-8, and the names holding them are read back below with EF BF BD, the encoding
    // of U+FFFD, in their place.
    nc.RenameVar("v", "temp\xC3\xA9");
    nc.RenameAtt("temp\xC3\xA9", "a", "b\xFE");
    nc.RenameAtt(NcConverter::NcGlobal, "title", "name");
    nc.PutAttInt("temp\xC3\xA9", "c", {3});
    nc.DelAtt("temp\xC3\xA9", "c");
    // Finds the dimension by the name as passed, invalid byte included, and not by the form that
    // the file holds.
    nc.DefVar("u", Type::INT, {"lon\xFF"});
    EXPECT_THAT(Catch([&] { nc.DefVar("w", Type::INT, {"x"}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("x"), "GetId"));
    EXPECT_THAT(Catch([&] { nc.PutAttInt("v", "a", {1}); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("v"), "GetId"));
    // Errors: netCDF's, the tables', the name rules'.
    EXPECT_THAT(Catch([&] { nc.RenameAtt("temp\xC3\xA9", "nope", "n"); }),
                IsNcException(Code::NC_ERR, NC_ENOTATT, NcText(NC_ENOTATT), "RenameAtt"));
    EXPECT_THAT(Catch([&] { nc.DelAtt(NcConverter::NcGlobal, "nope"); }),
                IsNcException(Code::NC_ERR, NC_ENOTATT, NcText(NC_ENOTATT), "DelAtt"));
    EXPECT_THAT(Catch([&] { nc.RenameVar("u", "temp\xC3\xA9"); }),
                IsNcException(Code::NC_ERR, NC_ENAMEINUSE, NcText(NC_ENAMEINUSE), "RenameVar"));
    // A missing dimension is found by the converter's own lookup and gives NATIVE_ERR from GetId.
    // A missing attribute, as above, gives netCDF's NC_ENOTATT.
    EXPECT_THAT(Catch([&] { nc.RenameDim("nope", "n"); }),
                IsNcException(Code::NATIVE_ERR, 0, Missing("nope"), "GetId"));
    // The explicit length of 3 keeps the zero byte inside the name. Built from the literal alone,
    // the string would end at "a", which is a valid name.
    EXPECT_THAT(Catch([&] { nc.RenameVar("u", std::string("a\0b", 3)); }),
                IsNcException(Code::NC_ERR, NC_EBADNAME, NcText(NC_EBADNAME), "RenameVar"));
    // One byte more than NC_MAX_NAME, the shortest name that is too long.
    EXPECT_THAT(Catch([&] { nc.RenameVar("u", std::string(NC_MAX_NAME + 1, 'n')); }),
                IsNcException(Code::NC_ERR, NC_EMAXNAME, NcText(NC_EMAXNAME), "RenameVar"));
    // NcGlobal fails in two ways: as the new name it raises std::invalid_argument, and as the
    // variable to rename, in the next check, it gives NC_ENOTVAR.
    EXPECT_THROW(nc.RenameVar("u", NcConverter::NcGlobal), std::invalid_argument);
    EXPECT_THAT(Catch([&] { nc.RenameVar(NcConverter::NcGlobal, "g"); }),
                IsNcException(Code::NC_ERR, NC_ENOTVAR, NcText(NC_ENOTVAR), "RenameVar"));
    nc.Close(false);
    const auto vars = NcVars(path);
    // An ASSERT, because vars[0] is read next and must exist. The two variables are the renamed v
    // and u, whose own renames all failed.
    ASSERT_EQ(vars.size(), 2U);
    EXPECT_EQ(vars[0].name, "temp\xC3\xA9");
    EXPECT_THAT(vars[0].dims, ElementsAre("lon\xEF\xBF\xBD"));
    EXPECT_EQ(NcInqAtt(path, "temp\xC3\xA9", "b\xEF\xBF\xBD").status, NC_NOERR);
    EXPECT_NE(NcInqAtt(path, "temp\xC3\xA9", "c").status, NC_NOERR);
    EXPECT_EQ(NcInqAtt(path, "", "name").bytes, "t");
    // A read-only file: netCDF refuses.
    NcConverter r;
    r.Create(Path("other.nc"));
    r.DefDim("d", 1);
    r.DefVar("q", Type::INT, {"d"});
    r.Close(false);
    r.Open(path);
    // Each call would change the file, and each must give NC_EPERM. This file has no global
    // attribute "name", so the last one also shows that the missing write access is reported ahead
    // of the missing attribute.
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { r.RenameVar("q", "p"); }, [&] { r.RenameDim("d", "e"); },
             [&] { r.DelAtt(NcConverter::NcGlobal, "name"); }}) {
        const NcException e = Catch(op);
        EXPECT_EQ(e.NcStatus(), NC_EPERM) << e.ToString();
    }
}

// Classic files keep no dimension scales: a variable and its first
// dimension may come to share a name at any moment.
TEST_F(Renames, ClassicFilesTakeEveryRename) {
    NcConverter nc;
    nc.CreateInMemory("c.nc", Morvane::NcFormat::CLASSIC);
    nc.DefDim("x", 3);
    nc.DefVar("v", Type::INT, {"x"});
    nc.EndDef();
    nc.PutVaraInt("v", {0}, {3}, {1, 2, 3});
    // The same step as "data variable to its dimension's name", refused after EndDef in a netCDF-4
    // file. The new name is no longer than the old one, which the classic format requires for a
    // rename outside define mode.
    nc.RenameVar("v", "x");
    const std::vector<std::byte> bytes = nc.CloseToMemory();
    NcConverter r;
    r.OpenMemory("c.nc", bytes);
    // Reading from the returned bytes shows that the new name and the values written before the
    // rename are both in the finished file.
    EXPECT_EQ(r.InqVarName(0), "x");
    EXPECT_THAT(r.GetVaraInt(0, {0}, {3}), ElementsAre(1, 2, 3));
}
