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
#include <sys/random.h>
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

// Removes everything in the directory `dir`, following no link, and closes
// `dir`: no other descriptor is needed at its level. Allocates nothing with
// new: it runs in a destructor.
void RemoveEntries(int dir) noexcept {
    DIR* d = ::fdopendir(dir);
    if (d == nullptr) {
        ::close(dir);
        return;
    }
    // Entries removed while the directory is read may hide others from that
    // pass: it is read again while a pass removes something.
    for (bool again = true; again;) {
        again = false;
        ::rewinddir(d);
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                RemoveTree(dir, e->d_name)) {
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
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file, neither written to nor renamed meanwhile (either changes
// its change time).
bool Unchanged(const struct stat& now, const struct stat& then) noexcept {
    return SameFile(now, then) && now.st_size == then.st_size &&
           now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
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

    // A symlinked path is resolved once, here, and compressed where it
    // points; the link stays a link.
    std::string source = narrow;
    struct stat link {};
    if (::lstat(narrow.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(narrow.c_str(), nullptr),
                                                               &std::free);
        if (!real) Fail("no file to compress", errno);
        source = real.get();
    }
    paths::Split split = paths::SplitPath(source);
    name_ = std::move(split.name);

    // The last use of the path by name: from here on the directory, the file
    // in it and the private directory are reached through descriptors, so
    // that nobody who may rename a directory above the file can swap what is
    // read, what is replaced or whose attributes the copy gets.
    const std::string& dir = split.dir;
    dirFd_ = Fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    if (copyName_.size() > NAME_MAX) Fail("the copy's name is too long", ENAMETOOLONG);

    // No link followed, and no wait should a FIFO have taken the file's place.
    file_ = Fd(::openat(dirFd_.Get(), name_.c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file_) Fail("cannot open the file", errno);
    struct stat opened {};
    if (::fstat(file_.Get(), &opened) != 0) Fail("cannot inspect the file", errno);
    if (!S_ISREG(opened.st_mode) || !SameFile(opened, original_))
        Fail("the file changed during the compression", ECANCELED);
    original_ = opened;
    MakePrivateDirectory();
}

void Replacement::MakePrivateDirectory() {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = paths::PrivateDirTemplate(std::string(), name_, NAME_MAX);
    const std::size_t at = name.size() - 6;  // the XXXXXX
    for (int attempt = 0;; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            Fail("cannot make the private directory", errno);
        for (std::size_t i = 0; i < sizeof random; ++i)
            name[at + i] = kChars[random[i] % kChars.size()];
        if (::mkdirat(dirFd_.Get(), name.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt == 100) Fail("cannot make the private directory", errno);
    }
    // Its identity before anything else: whoever may write the file's
    // directory may put a directory of his own at its name.
    if (::fstatat(dirFd_.Get(), name.c_str(), &private_.made, AT_SYMLINK_NOFOLLOW) != 0)
        Fail("cannot open the private directory", errno);
    private_.parent = dirFd_.Get();
    private_.name = std::move(name);
    private_.fd = Fd(::openat(dirFd_.Get(), private_.name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!private_.fd) Fail("cannot open the private directory", errno);
    struct stat st {};
    int err = ::fstat(private_.fd.Get(), &st) == 0 ? 0 : errno;
    if (err == 0 && (!SameFile(st, private_.made) || st.st_uid != ::geteuid() ||
                     (st.st_mode & 07777) != 0700)) {
        err = ECANCELED;
    }
    if (err != 0) {
        private_.fd.Reset();  // not ours: nothing in it is removed
        Fail("cannot open the private directory", err);
    }
}

Replacement::PrivateDirectory::~PrivateDirectory() {
    if (name.empty()) return;
    if (fd) RemoveEntries(fd.Release());
    // Only the directory made here: someone may have put another in its place.
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, made))
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

bool Replacement::CopyIsRegularFile() const noexcept {
    struct stat st {};
    return ::fstatat(private_.fd.Get(), copyName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

// The attributes the copy inherited (a default ACL of the directory, say)
// but the original lacks go first; then the original's are set, the ACL
// after the mode that fchmod already gave. The original's are read from the
// file opened at the start.
void Replacement::CopyAttributes(int copy) const {
    const int original = file_.Get();
    int err = 0;
    const std::vector<std::string> wanted =
        AttributeNames([&](char* b, std::size_t n) { return ::flistxattr(original, b, n); }, err);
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
            const ssize_t need = ::fgetxattr(original, name.c_str(), nullptr, 0);
            if (need < 0) break;
            value.resize(static_cast<std::size_t>(need) + 1);
            got = ::fgetxattr(original, name.c_str(), value.data(), value.size());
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

// The copy replaces only the file it was made of, unchanged: not one that
// another compression (or anyone) put in its place, not one renamed away and
// back, not one written to meanwhile. Both the entry in the directory opened
// at the start and the file read must be that file.
void Replacement::RequireUnchanged() const {
    struct stat now {};
    struct stat read {};
    if (::fstatat(dirFd_.Get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        Fail("the file vanished during the compression", errno);
    if (::fstat(file_.Get(), &read) != 0) Fail("cannot inspect the file", errno);
    if (!Unchanged(now, original_) || !Unchanged(read, original_))
        Fail("the file changed during the compression", ECANCELED);
}

void Replacement::Commit() {
    const Fd copy(
        ::openat(private_.fd.Get(), copyName_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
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

    RequireUnchanged();
    if (::renameat(private_.fd.Get(), copyName_.c_str(), dirFd_.Get(), name_.c_str()) != 0)
        Fail("cannot rename the copy over the file", errno);
    // The rename is done: a failing flush of the directory leaves only a
    // weaker durability, and no error may suggest that the file is lost.
    ::fsync(dirFd_.Get());
}

}  // namespace Morvane
