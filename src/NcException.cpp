#include <Morvane/NcException.h>

#include <utility>

namespace Morvane {
namespace {
constexpr const char* kGenericText = "Morvane::NcException";
}

NcException::NcException() = default;

NcException::NcException(std::optional<NcCode> result, std::string msg, std::string file,
                         std::string func, std::int32_t line)
    // The check takes std::optional<NcException::NcCode> for an exception.
    : result_(result),  // NOLINT(bugprone-throw-keyword-missing)
      ncMessage_(std::move(msg)),
      file_(std::move(file)),
      func_(std::move(func)),
      line_(line) {}

std::optional<NcException::NcCode> NcException::Result() const { return result_; }
void NcException::Result(std::optional<NcCode> value) { result_ = value; }
std::int32_t NcException::NcStatus() const { return ncStatus_; }
void NcException::NcStatus(std::int32_t value) { ncStatus_ = value; }
const std::string& NcException::NcMessage() const { return ncMessage_; }
void NcException::NcMessage(std::string value) { ncMessage_ = std::move(value); }
const std::string& NcException::File() const { return file_; }
void NcException::File(std::string value) { file_ = std::move(value); }
const std::string& NcException::Func() const { return func_; }
void NcException::Func(std::string value) { func_ = std::move(value); }
std::int32_t NcException::Line() const { return line_; }
void NcException::Line(std::int32_t value) { line_ = value; }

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

const char* NcException::what() const noexcept { return kGenericText; }

}  // namespace Morvane
