// Text crossing between callers (UTF-8) and netCDF (narrow or UTF-8 bytes).
// Nothing here raises NcException: failures are std::invalid_argument (a text
// that cannot be converted) and std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Morvane::text {

/// File path rule: UTF-8 to the calling thread's narrow character set. A
/// character without an exact form becomes '?'; input that is not valid
/// UTF-8 throws std::invalid_argument (in a UTF-8 locale the bytes pass
/// unchanged).
std::string ToThreadNarrow(std::string_view utf8);
/// The inverse of `ToThreadNarrow`: the calling thread's narrow text as
/// UTF-8 (undecodable bytes become U+FFFD).
std::string FromThreadNarrow(std::string_view narrow);
/// Read-back rule: a NUL-terminated text in the process's narrow character
/// set to UTF-8 (undecodable bytes become U+FFFD).
std::string FromProcessNarrow(const char* narrow);
/// UTF-8 read-back rule: exactly `size` bytes as UTF-8, NULs kept, each
/// maximal invalid subsequence replaced by U+FFFD.
std::string DecodeUtf8(const char* bytes, std::size_t size);
/// Length of the valid UTF-8 prefix of the bytes.
std::size_t ValidUtf8Prefix(const char* bytes, std::size_t size) noexcept;

/// A name for netCDF in the process's (`Process`) or the calling thread's
/// (`Thread`) narrow character set: bytes that are not valid UTF-8 become
/// U+FFFD first, and a character without an exact form becomes '?'. A valid
/// name in a UTF-8 code page is the caller's own bytes, without a copy, so
/// `utf8` must outlive it; otherwise the converted text, held here.
class NarrowName {
public:
    enum class Rule { Process, Thread };
    NarrowName(const std::string& utf8, Rule rule);
    NarrowName(const NarrowName&) = delete;
    NarrowName& operator=(const NarrowName&) = delete;
    const char* c_str() const noexcept { return text_; }

private:
    std::string converted_;
    const char* text_;
};

}  // namespace Morvane::text
