/*
 * Carries the details of a failed operation (result kind, netCDF status, message, source position,
 * call context and sizes) and turns them into text. The constructor and the setters only store
 * values; nothing is checked or formatted until one of the two renderers reads the fields, so a
 * value set later still shows up. Report() builds a readable text that leaves out what is empty,
 * while ToString() prints a fixed list of labelled fields. what() gives neither, just a constant.
 */
#include <Morvane/NcException.h>

#include <string_view>
#include <utility>

namespace Morvane {
namespace {
// Shared by what(), the first line of ToString(), and Report() when there is no message text to
// lead with.
constexpr const char* kGenericText = "Morvane::NcException";
}

NcException::NcException() = default;

// The strings are taken by value and moved in, so a caller passing temporaries pays for no copy.
// The status, context and sizes are not parameters: they keep their defaults until NcStatus(),
// Context() and Sizes() set them, and for an NC_ERR with a message Report() prints that status.
NcException::NcException(std::optional<NcCode> result, std::string msg, std::string file,
                         std::string func, std::int32_t line)
    // The check takes std::optional<NcException::NcCode> for an exception.
    : result_(result),  // NOLINT(bugprone-throw-keyword-missing)
      ncMessage_(std::move(msg)),
      file_(std::move(file)),
      func_(std::move(func)),
      line_(line) {}

std::optional<NcException::NcCode> NcException::Result() const { return result_; }
// Passing std::nullopt clears the kind; Report() then adds no kind in parentheses, and ToString()
// leaves the text after its Result label empty.
void NcException::Result(std::optional<NcCode> value) { result_ = value; }
std::int32_t NcException::NcStatus() const { return ncStatus_; }
void NcException::NcStatus(std::int32_t value) { ncStatus_ = value; }
// The string getters return references into this object: they last no longer than the exception
// and show the new text after the matching setter runs.
const std::string& NcException::NcMessage() const { return ncMessage_; }
void NcException::NcMessage(std::string value) { ncMessage_ = std::move(value); }
const std::string& NcException::File() const { return file_; }
void NcException::File(std::string value) { file_ = std::move(value); }
const std::string& NcException::Func() const { return func_; }
void NcException::Func(std::string value) { func_ = std::move(value); }
std::int32_t NcException::Line() const { return line_; }
void NcException::Line(std::int32_t value) { line_ = value; }

// Context and sizes appear only in Report(), each on its own line and only when not empty;
// ToString() does not print them.
const std::string& NcException::Context() const { return context_; }
void NcException::Context(std::string value) { context_ = std::move(value); }
const std::string& NcException::Sizes() const { return sizes_; }
void NcException::Sizes(std::string value) { sizes_ = std::move(value); }

namespace {
// An absent result gives an empty string, which Report() takes as the sign to add no kind.
std::string ResultName(std::optional<NcException::NcCode> result) {
    if (!result) return {};
    switch (*result) {
        case NcException::NcCode::NC_ERR:
            return "NC_ERR";
        case NcException::NcCode::NATIVE_ERR:
            return "NATIVE_ERR";
        case NcException::NcCode::MANAGE_ERR:
            return "MANAGE_ERR";
    }
    // Reached by a value that matches none of the cases, which a cast can produce: 7 becomes "7"
    // rather than an empty name.
    return std::to_string(static_cast<std::int32_t>(*result));
}
}  // namespace

// The operation's sentence leads and netCDF's own text follows as a detail. For NC_ERR with status
// -49 and the message "NetCDF: Variable not found\r\n\t\tCannot read x. ", the result is "Cannot
// read x." and then a line "  netCDF: NetCDF: Variable not found (status -49)". For other kinds
// the whole message is the sentence.
std::string NcException::Report() const {
    // An NC_ERR message is netCDF's text, then the operation's sentence.
    constexpr std::string_view kSentence = "\r\n\t\t";
    std::string said = ncMessage_;
    std::string netcdf;
    // An empty optional compares unequal to any code, so no separate test for a missing result is
    // needed.
    if (result_ == NcCode::NC_ERR) {
        const std::size_t at = ncMessage_.find(kSentence);
        // Without the separator, find gives npos and substr(0, npos) takes the whole message as
        // netCDF's text, leaving the sentence empty. With it, the sentence starts four characters
        // further on, after "\r\n\t\t".
        netcdf = ncMessage_.substr(0, at);
        said = at == std::string::npos ? std::string() : ncMessage_.substr(at + kSentence.size());
    }
    while (!said.empty() && said.back() == ' ') said.pop_back();
    const std::string result = ResultName(result_);
    // Order of preference for the first line: the sentence, then netCDF's text, then the generic
    // text, so the report is never empty.
    std::string text = said.empty() ? netcdf : said;
    if (text.empty()) text = kGenericText;
    // Here the first line already is netCDF's text, so only the status is added instead of
    // repeating that text on a line of its own.
    if (said.empty() && !netcdf.empty()) {
        text += " (netCDF status " + std::to_string(ncStatus_) + ")";
    } else if (!netcdf.empty()) {
        text += "\n  netCDF: " + netcdf + " (status " + std::to_string(ncStatus_) + ")";
    } else if (!result.empty()) {
        // Reached only without netCDF text: a NATIVE_ERR with the message "No library" gives "No
        // library (NATIVE_ERR)", and an NC_ERR with an empty message gives the generic text
        // followed by "(NC_ERR)".
        text += " (" + result + ")";
    }
    if (!context_.empty()) text += "\n  call: " + context_;
    if (!sizes_.empty()) text += "\n  sizes: " + sizes_;
    // Either a file or a function is enough to print the position; a line number alone is not.
    if (!file_.empty() || !func_.empty()) {
        text += "\n  raised at: " + file_ + ":" + std::to_string(line_);
        if (!func_.empty()) text += ", " + func_;
    }
    return text;
}

// Every label is printed even when its value is empty, so the layout always has the same order of
// fields. Lines are separated by "\r\n", unlike the "\n" of Report(), and the message goes in
// whole, so the separator inside an NC_ERR message adds a further line break.
std::string NcException::ToString() const {
    std::string result;
    if (result_) {
        switch (*result_) {
            case NcCode::NC_ERR:
                result = "NC_ERR";
                break;
            case NcCode::NATIVE_ERR:
                result = "NATIVE_ERR";
                break;
            case NcCode::MANAGE_ERR:
                result = "MANAGE_ERR";
                break;
            default:
                result = std::to_string(static_cast<std::int32_t>(*result_));
                break;
        }
    }
    std::string text = kGenericText;
    text += "\r\nResult " + result;
    text += "\r\nStatus " + std::to_string(ncStatus_);
    text += "\r\nMessage " + ncMessage_;
    text += "\r\nFile " + file_;
    text += "\r\nFunc " + func_;
    text += "\r\nLine " + std::to_string(line_);
    return text;
}

// Returns a string literal, so it allocates nothing, cannot throw, and the pointer stays valid
// after the exception is gone. The details have to be fetched through Report() or ToString().
const char* NcException::what() const noexcept { return kGenericText; }

}  // namespace Morvane
