// Replacing a closed file by a finished copy of it, written in a private
// directory beside the file. Nothing here raises NcException: failures are
// std::filesystem::filesystem_error whose path1() is the caller's text of
// the path.
#pragma once

#include "Fd.h"

#include <string>
#include <sys/stat.h>

namespace Morvane {

class Replacement {
public:
    /// Checks the file at `narrow` (the path as netCDF was given it) and makes
    /// the private directory (mode 0700) beside the file it resolves to.
    /// `shown` is the caller's text of the path.
    /// @throws std::filesystem::filesystem_error: ENOTSUP for a URL; ENOENT,
    ///         ELOOP, EISDIR, EINVAL (no regular file); EPERM when the copy
    ///         could not get the file's owner and group; ENAMETOOLONG; what
    ///         mkdtemp reports.
    Replacement(const std::string& narrow, const std::string& shown);
    /// Removes the private directory and whatever is left in it, following
    /// no link; errors are ignored.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    /// The file the copy is made of: the path as given, or a symlink's target.
    const std::string& Source() const noexcept { return source_; }
    /// The private directory, open; the copy utility gets it as its
    /// descriptor 3.
    int PrivateDir() const noexcept { return private_.Get(); }
    /// The copy's name in the private directory.
    const std::string& CopyName() const noexcept { return copyName_; }
    /// True when a regular file (not a link to one) stands at `CopyName()`.
    bool CopyIsRegularFile() const noexcept;

    /// Gives the copy the file's owner, group, mode and extended attributes,
    /// flushes it and renames it over the file, provided the file is still
    /// the one that was checked (same inode, size, modification and change
    /// times); then flushes the directory. Nothing raises once the rename is
    /// done.
    /// @throws std::filesystem::filesystem_error, the file untouched.
    void Commit();

private:
    [[noreturn]] void Fail(const char* what, int err) const;
    void CopyAttributes(int copy) const;

    std::string shown_;
    std::string source_;
    std::string dir_;   // directory of the file, with its '/' ("" for the working directory)
    std::string name_;  // the file's name in it
    Fd dirFd_;
    struct stat original_ {};
    std::string privateName_;  // the private directory's name in `dir_`
    Fd private_;
    struct stat privateStat_ {};
    std::string copyName_;
};

}  // namespace Morvane
