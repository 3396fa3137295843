// Path rules of the compression and of netCDF's path handling. Pure text
// work: nothing here touches the file system or raises.
#pragma once

#include <string>
#include <string_view>

namespace Morvane::paths {

/// A relative path that begins with '-' would read as an option, and netCDF
/// (so nccopy too) skips every leading byte up to and including ' ' of a
/// path: "./" keeps such a path naming the same file.
std::string AsOperand(const std::string& path);

/// A path split after its last '/': `dir` keeps that '/' (empty for a bare
/// name), `name` is what follows it.
struct Split {
    std::string dir;
    std::string name;
};
Split SplitPath(const std::string& path);

/// The copy's name: the file name up to its last dot, "_TMP", then the
/// extension from that dot on (none when the dot ends the name).
/// "out.nc" -> "out_TMP.nc", "data." -> "data_TMP", ".nc" -> "_TMP.nc".
std::string TemporaryName(std::string_view fileName);

/// True when netCDF 4.9.0 would open another file than `narrow` names: it
/// turns every backslash into '/' (also on Linux), and a leading drive
/// letter followed by a slash, a backslash or nothing ("c:/x.nc", "c:") into
/// "/c/...". A drive letter without a separator ("c:x.nc") stays as it is;
/// the "///" it makes of a leading "//" names the same file on Linux.
bool NetcdfRewrites(std::string_view narrow) noexcept;

/// True for a URL (it holds "://"): an NCZarr store or an OPeNDAP address,
/// which netCDF opens but no local copy can replace.
bool IsUrl(std::string_view path) noexcept;

/// The name template of the private directory beside a file (the caller
/// fills the XXXXXX with random letters and digits):
/// `dir` + "." + the name + ".XXXXXX", the name cut (at a UTF-8 character
/// boundary) so that the directory's own name fits in `nameMax` bytes.
std::string PrivateDirTemplate(const std::string& dir, std::string_view name, std::size_t nameMax);

}  // namespace Morvane::paths
