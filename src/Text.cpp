#include "Text.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdexcept>

namespace Morvane::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The C/POSIX locale reports ASCII; it counts as UTF-8.
bool IsUtf8Codeset(const char* codeset) noexcept {
    return codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 ||
           std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

// glibc's nl_langinfo answers for the thread's locale (uselocale).
const char* ThreadCodeset() noexcept { return nl_langinfo(CODESET); }

// nl_langinfo_l cannot take LC_GLOBAL_LOCALE, so a thread with a locale of
// its own reads the global one through a locale object made from the global
// locale's name, cached per thread.
struct GlobalCodesetCache {
    std::string name;
    std::string codeset;
};

const char* ProcessCodeset() {
    if (uselocale(static_cast<locale_t>(nullptr)) == LC_GLOBAL_LOCALE) return ThreadCodeset();
    // A query: it races only with a change of the locale, which is the caller's.
    const char* name = std::setlocale(LC_CTYPE, nullptr);  // NOLINT(concurrency-mt-unsafe)
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
        return "UTF-8";
    }
    thread_local GlobalCodesetCache cache;
    if (cache.name != name) {
        locale_t loc = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
        if (loc == static_cast<locale_t>(nullptr)) return "UTF-8";
        cache.codeset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
        cache.name = name;
    }
    // The analyzer runs the thread_local's destructor at the return.
    return cache.codeset.c_str();  // NOLINT(clang-analyzer-cplusplus.InnerPointer)
}

// Length of the UTF-8 sequence at p when it is valid; otherwise 0 and, in
// `bad`, the length of its maximal invalid subpart (at least 1).
std::size_t SequenceAt(const unsigned char* p, std::size_t n, std::size_t& bad) noexcept {
    const unsigned char b0 = p[0];
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= n || p[i] < lo || p[i] > hi) {
            bad = i;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        // iconv_open's documented failure value.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
            throw std::invalid_argument(std::string("no conversion from ") + from + " to " + to);
        }
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts all of `in`; `onError(rest, out)` is called at each byte run
    // that iconv refuses and returns how many input bytes to skip.
    template <class OnError>
    std::string Run(std::string_view in, OnError onError) {
        std::string out;
        out.resize(in.size() * 2 + 16);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        std::size_t used = 0;
        while (srcLeft > 0) {
            char* dst = out.data() + used;
            std::size_t dstLeft = out.size() - used;
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (r != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            out.resize(used);
            const std::size_t skip = onError(std::string_view(src, srcLeft), out);
            src += skip;
            srcLeft -= skip;
            used = out.size();
            out.resize(used + srcLeft * 2 + 16);
        }
        // Flush any shift state.
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t cd_;
};

std::string Utf8ToNarrow(std::string_view utf8, const char* codeset, bool strict) {
    Iconv cd(codeset, "UTF-8");
    return cd.Run(utf8, [strict](std::string_view rest, std::string& out) -> std::size_t {
        std::size_t bad = 1;
        const std::size_t valid =
            SequenceAt(reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), bad);
        if (valid == 0 && strict) throw std::invalid_argument("text is not valid UTF-8");
        out.push_back('?');  // no exact form in the narrow character set
        return valid != 0 ? valid : bad;
    });
}

std::string NarrowToUtf8(std::string_view narrow, const char* codeset) {
    if (IsUtf8Codeset(codeset)) return std::string(narrow);
    Iconv cd("UTF-8", codeset);
    return cd.Run(narrow, [](std::string_view, std::string& out) -> std::size_t {
        out.append(kReplacement);
        return 1;
    });
}

}  // namespace

std::string ToThreadNarrow(std::string_view utf8) {
    // A C string ends at its first NUL: the rest would be dropped unseen.
    if (utf8.find('\0') != std::string_view::npos)
        throw std::invalid_argument("text holds a NUL character");
    const char* codeset = ThreadCodeset();
    if (IsUtf8Codeset(codeset)) return std::string(utf8);
    return Utf8ToNarrow(utf8, codeset, true);
}

std::string FromThreadNarrow(std::string_view narrow) {
    return NarrowToUtf8(narrow, ThreadCodeset());
}

std::string FromProcessNarrow(const char* narrow) { return NarrowToUtf8(narrow, ProcessCodeset()); }

NarrowName::NarrowName(const std::string& utf8, Rule rule) : text_(utf8.c_str()) {
    // netCDF would read a name only up to its first NUL and so find another
    // name; the empty name, which netCDF refuses, stands in for it.
    if (utf8.find('\0') != std::string::npos) {
        text_ = "";
        return;
    }
    // Names are written with invalid bytes as U+FFFD, and looked up so.
    const bool valid = ValidUtf8Prefix(utf8.data(), utf8.size()) == utf8.size();
    if (!valid) converted_ = DecodeUtf8(utf8.data(), utf8.size());
    const char* codeset = rule == Rule::Thread ? ThreadCodeset() : ProcessCodeset();
    if (!IsUtf8Codeset(codeset)) {
        converted_ = Utf8ToNarrow(valid ? std::string_view(utf8) : converted_, codeset, false);
    } else if (valid) {
        return;
    }
    text_ = converted_.c_str();
}

std::size_t ValidUtf8Prefix(const char* bytes, std::size_t size) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < size) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 1;
        const std::size_t n = SequenceAt(p + i, size - i, bad);
        if (n == 0) break;
        i += n;
    }
    return i;
}

std::string DecodeUtf8(const char* bytes, std::size_t size) {
    std::size_t i = ValidUtf8Prefix(bytes, size);
    if (i == size) return std::string(bytes, size);
    std::string out(bytes, i);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    while (i < size) {
        std::size_t bad = 1;
        const std::size_t n = SequenceAt(p + i, size - i, bad);
        if (n == 0) {
            out.append(kReplacement);
            i += bad;
        } else {
            out.append(bytes + i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace Morvane::text
