/*
 * Text rules that keep a path's meaning when it is passed to a command or to netCDF, and that form
 * the temporary names used beside a file.
 */
#include "Paths.h"

namespace Morvane::paths {

std::string AsOperand(const std::string& path) {
    // Compared as unsigned, so that a UTF-8 lead byte does not count as below ' '.
    const auto first = path.empty() ? 0u : static_cast<unsigned char>(path.front());
    return first == '-' || (first != 0 && first <= ' ') ? "./" + path : path;
}

Split SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string TemporaryName(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return std::string(fileName) + "_TMP";
    std::string name(fileName.substr(0, dot));
    name += "_TMP";
    if (dot + 1 < fileName.size()) name += fileName.substr(dot);
    return name;
}

bool NetcdfRewrites(std::string_view narrow) noexcept {
    if (narrow.find('\\') != std::string_view::npos) return true;
    const auto letter = narrow.empty() ? 0u : static_cast<unsigned char>(narrow.front());
    // Setting bit 0x20 folds upper case to lower. Backslashes have returned already, so only '/'
    // is left to test.
    const bool drive = ((letter | 0x20u) >= 'a' && (letter | 0x20u) <= 'z') && narrow.size() >= 2 &&
                       narrow[1] == ':';
    return drive && (narrow.size() == 2 || narrow[2] == '/');
}

bool IsUrl(std::string_view path) noexcept { return path.find("://") != std::string_view::npos; }

std::string PrivateDirTemplate(const std::string& dir, std::string_view name, std::size_t nameMax) {
    constexpr std::string_view kSuffix = ".XXXXXX";
    // One more byte goes to the leading dot: a nameMax of 255 leaves 255 - 7 - 1 = 247 for the
    // name.
    const std::size_t room = nameMax > kSuffix.size() + 1 ? nameMax - kSuffix.size() - 1 : 0;
    if (name.size() > room) {
        // name[cut] is the first byte dropped: with room 5, "abcd" and a two-byte character are
        // cut to 4 bytes.
        std::size_t cut = room;
        // Back off continuation bytes so that no character is split.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut);
    }
    std::string t = dir;
    t += '.';
    t += name;
    t += kSuffix;
    return t;
}

}  // namespace Morvane::paths
