#include "Replacement.h"

#include "OpenFiles.h"
#include "Paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <sys/xattr.h>
#include <system_error>
#include <vector>

namespace Morvane {
namespace {

// An extended attribute that this file system or this caller cannot set
// (trusted.*, security.* without privilege, no xattr support) is skipped;
// one that vanished meanwhile too. Anything else (ENOSPC, EDQUOT, EIO ...)
// is a failure of the copy.
bool SkippableAttributeError(int err) noexcept {
    return err == EPERM || err == ENOTSUP || err == ENODATA;
}

// Calls `list(buffer, size)` (an *listxattr) until the list fits; an empty
// list where the file system keeps none.
template <class List>
std::vector<std::string> AttributeNames(List list, int& err) {
    err = 0;
    std::vector<char> buf;
    for (;;) {
        const ssize_t need = list(nullptr, 0);
        if (need < 0) {
            if (errno != ENOTSUP) err = errno;
            return {};
        }
        buf.resize(static_cast<std::size_t>(need) + 1);
        const ssize_t got = list(buf.data(), buf.size());
        if (got >= 0) {
            buf.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            err = errno;
            return {};
        }
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < buf.size();) {
        std::string name(buf.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// True when the caller may give a file of its own `uid` and `gid`.
bool MayChown(uid_t uid, gid_t gid) {
    const uid_t me = ::geteuid();
    if (me == 0) return true;
    if (uid != me) return false;
    if (gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

bool RemoveTree(int parent, const char* name) noexcept;

// Removes everything in the directory `dir` (which stays open), following
// no link. Allocates nothing with new: it runs in a destructor.
void RemoveEntries(int dir) noexcept {
    const int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return;
    }
    // Entries removed while the directory is read may hide others from that
    // pass: it is read again while a pass removes something.
    for (bool again = true; again;) {
        again = false;
        ::rewinddir(d);
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                RemoveTree(fd, e->d_name)) {
                again = true;
            }
        }
    }
    ::closedir(d);
}

// Removes `name` in `parent` and, for a directory, everything in it; false
// when something stays.
bool RemoveTree(int parent, const char* name) noexcept {
    if (::unlinkat(parent, name, 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return errno == ENOENT;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    RemoveEntries(fd);
    ::close(fd);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void Replacement::Fail(const char* what, int err) const {
    throw std::filesystem::filesystem_error(std::string("Compress: ") + what, shown_,
                                            std::error_code(err, std::generic_category()));
}

Replacement::Replacement(const std::string& narrow, const std::string& shown) : shown_(shown) {
    if (paths::IsUrl(narrow)) Fail("not a local file", ENOTSUP);
    struct stat st {};
    // Followed to the end: a dangling link is ENOENT, a loop ELOOP.
    if (::stat(narrow.c_str(), &st) != 0) Fail("no file to compress", errno);
    if (S_ISDIR(st.st_mode)) Fail("not a regular file", EISDIR);
    if (!S_ISREG(st.st_mode)) Fail("not a regular file", EINVAL);

    // A symlinked path is compressed where it points; the link stays a link.
    struct stat link {};
    source_ = narrow;
    if (::lstat(narrow.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(narrow.c_str(), nullptr),
                                                               &std::free);
        if (!real) Fail("no file to compress", errno);
        source_ = real.get();
    }
    paths::Split split = paths::SplitPath(source_);
    dir_ = std::move(split.dir);
    name_ = std::move(split.name);

    dirFd_ = Fd(::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd_) Fail("cannot open the file's directory", errno);
    if (::fstatat(dirFd_.Get(), name_.c_str(), &original_, AT_SYMLINK_NOFOLLOW) != 0)
        Fail("no file to compress", errno);
    if (!S_ISREG(original_.st_mode)) Fail("not a regular file", EINVAL);
    // Its writer's later writes would go to the replaced inode, and the
    // path would keep a copy of what it had written so far.
    if (files::HeldForWriting(original_)) Fail("the file is open for writing", EBUSY);
    if (!MayChown(original_.st_uid, original_.st_gid))
        Fail("the copy could not get the file's owner and group", EPERM);

    copyName_ = paths::TemporaryName(name_);
    std::string privateDir = paths::PrivateDirTemplate(dir_, name_, NAME_MAX);
    if (copyName_.size() > NAME_MAX || privateDir.size() + 1 + copyName_.size() + 1 > PATH_MAX)
        Fail("the copy's name is too long", ENAMETOOLONG);
    if (::mkdtemp(privateDir.data()) == nullptr) Fail("cannot make the private directory", errno);
    privateName_ = privateDir.substr(dir_.size());
    // From here on the private directory is reached through its descriptor
    // only: whoever may write the file's directory may rename entries in it,
    // the private directory among them.
    const int fd = ::openat(dirFd_.Get(), privateName_.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        privateName_.clear();
        Fail("cannot open the private directory", err);
    }
    // Above 3, so that handing it to the child as its descriptor 3 clobbers
    // nothing the child needs and is a real dup.
    private_ = Fd(fd > 3 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 4));
    if (fd <= 3) ::close(fd);
    int err = private_ && ::fstat(private_.Get(), &privateStat_) == 0 ? 0 : errno;
    // Someone may have put a directory of his own at its name meanwhile.
    if (err == 0 && (privateStat_.st_uid != ::geteuid() || (privateStat_.st_mode & 07777) != 0700))
        err = ECANCELED;
    if (err != 0) {
        private_.Reset();
        privateName_.clear();
        Fail("cannot open the private directory", err);
    }
}

Replacement::~Replacement() {
    if (privateName_.empty()) return;
    RemoveEntries(private_.Get());
    // Only the directory made here: someone may have put another in its place.
    struct stat st {};
    if (::fstatat(dirFd_.Get(), privateName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(st, privateStat_)) {
        ::unlinkat(dirFd_.Get(), privateName_.c_str(), AT_REMOVEDIR);
    }
}

bool Replacement::CopyIsRegularFile() const noexcept {
    struct stat st {};
    return ::fstatat(private_.Get(), copyName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

// The attributes the copy inherited (a default ACL of the directory, say)
// but the original lacks go first; then the original's are set, the ACL
// after the mode that fchmod already gave.
void Replacement::CopyAttributes(int copy) const {
    const std::string original = dir_ + name_;
    int err = 0;
    const std::vector<std::string> wanted = AttributeNames(
        [&](char* b, std::size_t n) { return ::llistxattr(original.c_str(), b, n); }, err);
    if (err != 0) Fail("cannot list the file's extended attributes", err);
    const std::vector<std::string> inherited =
        AttributeNames([&](char* b, std::size_t n) { return ::flistxattr(copy, b, n); }, err);
    if (err != 0) Fail("cannot list the copy's extended attributes", err);
    for (const std::string& name : inherited) {
        if (!Contains(wanted, name) && ::fremovexattr(copy, name.c_str()) != 0 &&
            !SkippableAttributeError(errno)) {
            Fail("cannot remove an extended attribute of the copy", errno);
        }
    }
    std::vector<char> value;
    for (const std::string& name : wanted) {
        ssize_t got = -1;
        for (;;) {
            const ssize_t need = ::lgetxattr(original.c_str(), name.c_str(), nullptr, 0);
            if (need < 0) break;
            value.resize(static_cast<std::size_t>(need) + 1);
            got = ::lgetxattr(original.c_str(), name.c_str(), value.data(), value.size());
            if (got >= 0 || errno != ERANGE) break;
        }
        if (got < 0) {
            if (SkippableAttributeError(errno)) continue;
            Fail("cannot read an extended attribute of the file", errno);
        }
        if (::fsetxattr(copy, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0 &&
            !SkippableAttributeError(errno)) {
            Fail("cannot give the copy an extended attribute", errno);
        }
    }
}

void Replacement::Commit() {
    const Fd copy(::openat(private_.Get(), copyName_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy) Fail("cannot open the copy", errno);
    struct stat st {};
    if (::fstat(copy.Get(), &st) != 0) Fail("cannot inspect the copy", errno);
    if (!S_ISREG(st.st_mode)) Fail("the copy is not a regular file", EINVAL);
    // The owner first: a chown clears the setuid and setgid bits that the
    // mode then gives back.
    if (::fchown(copy.Get(), original_.st_uid, original_.st_gid) != 0)
        Fail("cannot give the copy the file's owner and group", errno);
    if (::fchmod(copy.Get(), original_.st_mode & 07777) != 0)
        Fail("cannot give the copy the file's mode", errno);
    CopyAttributes(copy.Get());
    if (::fsync(copy.Get()) != 0) Fail("cannot flush the copy", errno);

    // The copy replaces only the file it was made of, unchanged: not one that
    // another compression (or anyone) put in its place, not one renamed away
    // and back (which changes its change time), not one written to meanwhile.
    struct stat now {};
    if (::fstatat(dirFd_.Get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        Fail("the file vanished during the compression", errno);
    if (!SameFile(now, original_) || now.st_size != original_.st_size ||
        now.st_mtim.tv_sec != original_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != original_.st_mtim.tv_nsec ||
        now.st_ctim.tv_sec != original_.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != original_.st_ctim.tv_nsec) {
        Fail("the file changed during the compression", ECANCELED);
    }
    if (::renameat(private_.Get(), copyName_.c_str(), dirFd_.Get(), name_.c_str()) != 0)
        Fail("cannot rename the copy over the file", errno);
    // The rename is done: a failing flush of the directory leaves only a
    // weaker durability, and no error may suggest that the file is lost.
    ::fsync(dirFd_.Get());
}

}  // namespace Morvane
