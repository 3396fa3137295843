// Morvane: the one exception type of the library.
#pragma once

#if __cplusplus < 202002L
#error "Morvane needs C++20"
#endif

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#if defined(MORVANE_BUILDING)
#define MORVANE_API __attribute__((visibility("default")))
#else
#define MORVANE_API
#endif

namespace Morvane {

/// Every failure that the library itself detects.
///
/// `Result` says where it came from: `NC_ERR` (netCDF returned a non-zero
/// status, kept in `NcStatus`), `NATIVE_ERR` (an allocation failed, a name is
/// not defined, or an argument does not fit the variable) or `MANAGE_ERR`
/// (the compression command failed). `File`, `Func` and `Line` name the
/// raising site inside the library. All properties stay writable.
class MORVANE_API NcException : public std::exception {
public:
    /// Origin of a failure.
    enum class NcCode : std::int32_t { NC_ERR = -1, NATIVE_ERR = -2, MANAGE_ERR = -3 };

    /// @name Construction
    /// @{

    /// An empty exception: no `Result`, status 0, empty texts, line 0.
    NcException();
    /// Sets `Result`, `NcMessage`, `File`, `Func` and `Line`; `NcStatus` is 0.
    NcException(std::optional<NcCode> result, std::string msg, std::string file, std::string func,
                std::int32_t line);
    /// @}

    /// @name Properties
    /// Each property is read and set by two members of its name; the library
    /// fills them when it raises.
    /// @{

    /// Origin of the failure; absent until somebody sets it.
    std::optional<NcCode> Result() const;
    /// Sets the origin of the failure.
    void Result(std::optional<NcCode> value);
    /// netCDF's status for `NC_ERR`; 0 otherwise.
    std::int32_t NcStatus() const;
    /// Sets netCDF's status.
    void NcStatus(std::int32_t value);
    /// What failed, in words (netCDF's text, then the operation's sentence).
    const std::string& NcMessage() const;
    /// Sets what failed, in words.
    void NcMessage(std::string value);
    /// Base name of the library source that raised ("Morvane.cpp").
    const std::string& File() const;
    /// Sets the base name of the raising source.
    void File(std::string value);
    /// Qualified name of the raising operation ("Morvane::NcConverter::Open").
    const std::string& Func() const;
    /// Sets the qualified name of the raising operation.
    void Func(std::string value);
    /// Source line of the raising statement.
    std::int32_t Line() const;
    /// Sets the source line of the raising statement.
    void Line(std::int32_t value);

    /// The call as the caller made it, with names where the caller gave ids
    /// (`GetVaraInt(varid 3 "temperature", start {0, 0}, count {5, -3})`,
    /// `Create("out/run.nc")`); a helper that raised comes first
    /// (`GetId("lat") in PutVaraFloat("lat", start {0}, count {3}, 3 values)`).
    /// Made only when the library raises; empty otherwise.
    const std::string& Context() const;
    /// Sets the call as the caller made it.
    void Context(std::string value);
    /// Where a size check failed, the sizes involved ("count 5 × 4096 past
    /// dimension 'y' of length 180"); empty otherwise.
    const std::string& Sizes() const;
    /// Sets the sizes of a failed size check.
    void Sizes(std::string value);
    /// @}

    /// @name Texts
    /// @{

    /// Everything on a few lines, for people: the operation's sentence (or
    /// the message), netCDF's text and status, the call (`Context`), the
    /// sizes (`Sizes`) and the raising site; lines that would be empty are
    /// left out, lines end in LF, the last one without.
    std::string Report() const;
    /// The text form: the generic text, then one CRLF-separated line per
    /// property ("Result NC_ERR", "Status -51", "Message ...", "File ...",
    /// "Func ...", "Line ..."), no line break at the end.
    virtual std::string ToString() const;
    /// The generic text of this type, "Morvane::NcException"; the detail is in
    /// the properties.
    const char* what() const noexcept override;
    /// @}

private:
    std::optional<NcCode> result_;
    std::int32_t ncStatus_ = 0;
    std::string ncMessage_;
    std::string file_;
    std::string func_;
    std::int32_t line_ = 0;
    std::string context_;
    std::string sizes_;
};

}  // namespace Morvane
