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
    /// Checks the file at `narrow` (the path as netCDF was given it), opens
    /// it for reading and makes the private directory (mode 0700) beside
    /// it. A symlinked path is resolved once; from then on the file's
    /// directory, the file and the private directory are reached through
    /// descriptors only. `shown` is the caller's text of the path.
    /// @throws std::filesystem::filesystem_error: ENOTSUP for a URL; ENOENT,
    ///         ELOOP, EISDIR, EINVAL (no regular file); ECANCELED when the
    ///         file opened is not the one checked; EPERM when the copy could
    ///         not get the file's owner and group; ENAMETOOLONG; what open or
    ///         mkdirat reports (EMFILE among them). Nothing is left on disk.
    Replacement(const std::string& narrow, const std::string& shown);
    /// Removes the private directory and whatever is left in it, following
    /// no link; errors are ignored.
    ~Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    /// The checked file, open for reading; the copy utility gets it as its
    /// descriptor 4 and reads it through /proc/self/fd/4.
    int Input() const noexcept { return file_.Get(); }
    /// The private directory, open; the copy utility gets it as its
    /// descriptor 3.
    int PrivateDir() const noexcept { return private_.fd.Get(); }
    /// The copy's name in the private directory.
    const std::string& CopyName() const noexcept { return copyName_; }
    /// True when a regular file (not a link to one) stands at `CopyName()`.
    bool CopyIsRegularFile() const noexcept;

    /// @throws std::filesystem::filesystem_error ECANCELED when the entry at
    ///         the file's name in its directory, or the file read, is no
    ///         longer the file checked or was changed (the error of fstatat
    ///         when the entry is gone).
    void RequireUnchanged() const;

    /// Gives the copy the file's owner, group, mode and extended attributes
    /// (read from the open file), flushes it and renames it over the file in
    /// the directory opened first, provided the entry there and the open
    /// file are still the file that was checked (same inode, size,
    /// modification and change times); then flushes the directory. Nothing
    /// raises once the rename is done.
    /// @throws std::filesystem::filesystem_error, the file untouched.
    void Commit();

private:
    // The private directory: made in `parent` (borrowed), removed with
    // whatever is in it when this ends, provided the entry at `name` is
    // still the directory made.
    struct PrivateDirectory {
        int parent = -1;
        std::string name;  // empty while none was made
        struct stat made {};
        Fd fd;
        PrivateDirectory() = default;
        ~PrivateDirectory();
        PrivateDirectory(const PrivateDirectory&) = delete;
        PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    };

    [[noreturn]] void Fail(const char* what, int err) const;
    void MakePrivateDirectory();
    void CopyAttributes(int copy) const;

    std::string shown_;
    std::string name_;  // the file's name in its directory
    std::string copyName_;
    Fd dirFd_;
    struct stat original_ {};
    // After the directory it lies in, which stays open while it is removed;
    // before the file, whose descriptor is closed first (so that a
    // descriptor is free for the removal even at the descriptor limit).
    PrivateDirectory private_;
    Fd file_;
};

}  // namespace Morvane
