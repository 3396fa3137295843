// Shared test support: temporary directories, running tools, and small
// checks made through netCDF's C interface (never through the library).
#pragma once

#include <Morvane/NcConverter.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mvtest {

/// A fresh directory removed with everything in it when the fixture ends.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// `dir/name`
    std::string Path(const std::string& name) const;
    /// Names of the entries in the directory, sorted.
    std::vector<std::string> Entries() const;
    std::string dir;
};

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

/// Runs `command` through /bin/sh and returns its status and output.
CommandResult Run(const std::string& command);
/// Quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);
/// Compiles CDL text into a netCDF-4 file with ncgen; fails the test on error.
void NcgenText(const std::string& cdl, const std::string& outPath);
/// Compiles a CDL file with ncgen.
void NcgenFile(const std::string& cdlPath, const std::string& outPath);
/// Writes bytes to a file.
void WriteFile(const std::string& path, const std::string& bytes);
/// Reads a whole file.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
/// Path of a file of the shared corpus.
std::string CorpusPath(const std::string& name);

/// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body);

/// Reads a whole int variable through netCDF's C interface.
std::vector<int> NcReadInts(const std::string& path, const std::string& var);
/// The deflate level of a variable (0 when not deflated), through netCDF.
int NcDeflateLevel(const std::string& path, const std::string& var);

/// Matches an NcException by origin and message.
MATCHER_P2(IsNcException, code, messageMatcher, "") {
    return arg.Result() == code &&
           ::testing::ExplainMatchResult(messageMatcher, arg.NcMessage(), result_listener);
}

using Code = Morvane::NcException::NcCode;

/// Runs `f`, expects an NcException and returns it.
template <class F>
Morvane::NcException Catch(F&& f) {
    try {
        f();
    } catch (const Morvane::NcException& e) {
        return e;
    }
    ADD_FAILURE() << "no NcException was raised";
    return Morvane::NcException();
}

}  // namespace mvtest
