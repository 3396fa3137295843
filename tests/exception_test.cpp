/*
 * Checks the exception that the converter raises: its properties, its text form, and the status,
 * message and source line it carries after a real failure. The first tests build exceptions by
 * hand and compare ToString() with the layout that TextForm spells out. The StatusCheckTest cases
 * provoke errors through an NcConverter instead, take the exception from Catch, and match it with
 * IsNcException. ExpectRaisingLine then ties the reported line to a labelled statement, and one
 * test checks that this helper itself rejects a neighbouring line.
 */
#include "TestSupport.h"

#include <gtest/gtest-spi.h>

#include <netcdf.h>

#include <cerrno>
#include <functional>
#include <optional>

using namespace mvtest;
using Morvane::NcConverter;
using Morvane::NcException;

namespace {

// Seven lines joined by CRLF, with none after the last. Numbers come as text and an absent result
// as an empty one, which leaves "Result " with its blank. A message goes in as it is, so its own
// line breaks add lines.
std::string TextForm(const std::string& result, const std::string& status,
                     const std::string& message, const std::string& file, const std::string& func,
                     const std::string& line) {
    return "Morvane::NcException\r\nResult " + result + "\r\nStatus " + status + "\r\nMessage " +
           message + "\r\nFile " + file + "\r\nFunc " + func + "\r\nLine " + line;
}

}  // namespace

TEST(NcExceptionTest, ParameterlessConstructorLeavesEverythingEmpty) {
    const NcException e;
    EXPECT_EQ(e.Result(), std::nullopt);
    EXPECT_EQ(e.NcStatus(), 0);
    EXPECT_EQ(e.NcMessage(), "");
    EXPECT_EQ(e.File(), "");
    EXPECT_EQ(e.Func(), "");
    EXPECT_EQ(e.Line(), 0);
    EXPECT_STREQ(e.what(), "Morvane::NcException");
    EXPECT_EQ(e.ToString(), TextForm("", "0", "", "", "", "0"));
}

TEST(NcExceptionTest, FiveArgumentConstructorSetsPropertiesAndZeroStatus) {
    const NcException e(Code::NATIVE_ERR, "can not malloc 8.", "Morvane.cpp",
                        "Morvane::NcConverter::Malloc", 321);
    EXPECT_EQ(e.Result(), Code::NATIVE_ERR);
    EXPECT_EQ(e.NcStatus(), 0);
    EXPECT_EQ(e.NcMessage(), "can not malloc 8.");
    EXPECT_EQ(e.File(), "Morvane.cpp");
    EXPECT_EQ(e.Func(), "Morvane::NcConverter::Malloc");
    EXPECT_EQ(e.Line(), 321);
    EXPECT_EQ(e.ToString(), TextForm("NATIVE_ERR", "0", "can not malloc 8.", "Morvane.cpp",
                                     "Morvane::NcConverter::Malloc", "321"));

    // An absent result is a state of its own and prints as nothing, and the line number is not
    // held to positive values.
    const NcException absent(std::nullopt, "m", "f", "g", -7);
    EXPECT_EQ(absent.Result(), std::nullopt);
    EXPECT_EQ(absent.ToString(), TextForm("", "0", "m", "f", "g", "-7"));
}

TEST(NcExceptionTest, TextFormNamesResultOrShowsItsNumber) {
    const struct {
        std::optional<Code> result;
        const char* shown;
    } cases[] = {
        {Code::NC_ERR, "NC_ERR"},
        {Code::NATIVE_ERR, "NATIVE_ERR"},
        {Code::MANAGE_ERR, "MANAGE_ERR"},
        {static_cast<Code>(7), "7"},
        {static_cast<Code>(-4), "-4"},
        {static_cast<Code>(0), "0"},
        {std::nullopt, ""},
    };
    // Only the three named codes print as words; the other values print as their number. Code 0
    // prints "0" and so stays apart from an absent result, which prints nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        NcException e;
        e.Result(c.result);
        EXPECT_EQ(e.ToString(), TextForm(c.shown, "0", "", "", "", "0"));
    }
}

TEST(NcExceptionTest, PropertiesStayWritableAfterRaising) {
    try {
        throw NcException(Code::NATIVE_ERR, "first", "a.cpp", "A", 1);
    } catch (NcException& e) {
        // The exception is caught by reference, so the setters change the thrown object itself,
        // and a handler that rethrows it passes the changes on.
        e.Result(Code::NC_ERR);
        e.NcStatus(-51);
        // Texts are kept as given, line breaks included.
        e.NcMessage("NetCDF: Unknown file format\r\n\t\tsentence. ");
        e.File("b.cpp");
        e.Func("Morvane::NcConverter::Open");
        e.Line(2);
        EXPECT_EQ(e.NcStatus(), -51);
        const std::string text = e.ToString();
        EXPECT_EQ(text, TextForm("NC_ERR", "-51", "NetCDF: Unknown file format\r\n\t\tsentence. ",
                                 "b.cpp", "Morvane::NcConverter::Open", "2"));
        EXPECT_NE(text.back(), '\n');
        e.Result(std::nullopt);
        EXPECT_EQ(e.Result(), std::nullopt);
    }
}

TEST(NcExceptionTest, CaughtAsStandardExceptionWithGenericText) {
    try {
        throw NcException(Code::MANAGE_ERR, "execute error(1:).[x]", "Morvane.cpp", "F", 3);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Morvane::NcException");
        // what() gives the class name alone, so a handler of std::exception needs this cast to
        // reach the details.
        const auto* nc = dynamic_cast<const NcException*>(&e);
        ASSERT_NE(nc, nullptr);
        // 22 is the 20 characters of the class name and the CRLF after it.
        EXPECT_EQ(nc->ToString().substr(0, 22), "Morvane::NcException\r\n");
    }
}

// ---- Status check through real netCDF failures -----------------------------

class StatusCheckTest : public TempDirTest {};

TEST_F(StatusCheckTest, FailuresCarryNetcdfStatusTextSentenceAndSite) {
    WriteFile(Path("not.nc"), "this is not netCDF");
    const std::string missing = Path("missing.nc");
    const std::string notNc = Path("not.nc");
    const std::string made = Path("made.nc");
    const struct {
        const char* name;
        std::function<void(NcConverter&)> op;
        int status;
        std::optional<std::string> sentence;
        const char* func;
        const char* where = nullptr;  // the raising statement, when `func` has more than one
    } cases[] = {
        // A system error number from netCDF is a positive status.
        {"open missing file", [&](NcConverter& nc) { nc.Open(missing); }, ENOENT, std::nullopt,
         "Open", "Begin: files::Open"},
        {"open non-netCDF file", [&](NcConverter& nc) { nc.Open(notNc); }, NC_ENOTNC, std::nullopt,
         "Open", "Begin: files::Open"},
        {"enddef without a file", [](NcConverter& nc) { nc.EndDef(); }, NC_EBADID, std::nullopt,
         "EndDef"},
        {"dimension name in use",
         [&](NcConverter& nc) {
             // The first DefDim has to succeed for the second to raise. The failure leaves made.nc
             // open, so the Create of after.nc at the end of the loop also shows that an object
             // still holding a file can start another.
             nc.Create(made);
             nc.DefDim("x", 1);
             nc.DefDim("x", 2);
         },
         NC_ENAMEINUSE, std::nullopt, "DefDim", "DefDim: nc_def_dim"},
        {"sentence with trailing blank",
         [&](NcConverter& nc) {
             nc.Create(made);
             nc.InqDimName(99);
         },
         NC_EBADDIM, "dimid '99' can not inquire dim name. ", "InqDimName"},
        {"sentence without trailing blank", [](NcConverter& nc) { nc.InqDimCount(); }, NC_EBADID,
         "can not inquire dim count.", "InqDimCount"},
        // Forwarding operations report the site they forward to.
        {"forwarded attribute type",
         [&](NcConverter& nc) {
             // The -1 in the sentence is NC_GLOBAL: the global form calls the variable form with
             // that id, so Func names the latter.
             nc.Create(made);
             nc.InqGlobalAttType("nope");
         },
         NC_ENOTATT, "variable '-1' attribute 'nope' can not inquire attribute type.",
         "InqVarAttType"},
        {"forwarded attribute text",
         [&](NcConverter& nc) {
             nc.Create(made);
             nc.GetGlobalAttString("nope");
         },
         NC_ENOTATT, "variable '-1' attribute 'nope' can not inquire attribute length.",
         "GetVarAttString", "ReadAttText: nc_inq_attlen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NcConverter nc;
        const NcException e = Catch([&] { c.op(nc); });
        EXPECT_THAT(e, IsNcException(Code::NC_ERR, c.status,
                                     NcText(c.status, c.sentence.value_or("")), c.func));
        ExpectRaisingLine(e, c.where != nullptr ? c.where : c.func);
        // Message, Func and Line are taken from the exception, as the checks above have already
        // fixed them. What is new here is the layout and the file name.
        EXPECT_EQ(e.ToString(), TextForm("NC_ERR", std::to_string(c.status), e.NcMessage(),
                                         "Morvane.cpp", e.Func(), std::to_string(e.Line())));
        // The object that raised stays usable.
        EXPECT_NO_THROW(nc.Create(Path("after.nc")));
        EXPECT_NO_THROW(nc.DefDim("y", 1));
        EXPECT_NO_THROW(nc.Close(false));
    }
}

TEST_F(StatusCheckTest, DistinctCallsReportDistinctLines) {
    NcConverter nc;
    // Without a file both calls fail with NC_EBADID and the same text, so only the function and
    // the line tell the two sites apart.
    const NcException enddef = Catch([&] { nc.EndDef(); });
    const NcException sync = Catch([&] { nc.Sync(); });
    ExpectRaisingLine(enddef, "EndDef");
    ExpectRaisingLine(sync, "Sync");
    EXPECT_NE(enddef.Line(), sync.Line());
}

// The raising line is the line of the raising statement, not one near it.
TEST_F(StatusCheckTest, RaisingLineIsExact) {
    NcConverter nc;
    const NcException e = Catch([&] { nc.EndDef(); });
    ExpectRaisingLine(e, "EndDef");
    for (const int off : {-1, 1}) {
        SCOPED_TRACE(off);
        NcException near = e;
        near.Line(e.Line() + off);
        // Here the failure is the expected result: the macro passes only if the helper reports
        // exactly one non-fatal failure containing this text. A helper that accepted a line one
        // off would fail the test.
        EXPECT_NONFATAL_FAILURE(ExpectRaisingLine(near, "EndDef"), "raises at line");
    }
}

TEST_F(StatusCheckTest, MissingNameTextForm) {
    NcConverter nc;
    nc.Create(Path("t.nc"));
    const NcException e = Catch([&] { nc.DefVar("v", NcConverter::NcType::INT, {"lat"}); });
    EXPECT_THAT(e, IsNcException(Code::NATIVE_ERR, 0, Missing("lat"), "GetId"));
    ExpectRaisingLine(e, "GetId");
    // The message is written out instead of taken from Missing(), which pins its wording and the
    // quotes around the name. Func is GetId although DefVar was called, and the status is 0
    // because netCDF was not involved.
    EXPECT_EQ(e.ToString(),
              "Morvane::NcException\r\nResult NATIVE_ERR\r\nStatus 0\r\nMessage \"lat\" does "
              "not exist.\r\nFile Morvane.cpp\r\nFunc Morvane::NcConverter::GetId\r\nLine " +
                  std::to_string(e.Line()));
}
