// Files and folders by name: the temporary folder, folder creation and listing, attribute
// changes, deletes and copies. Symbolic links are never followed where that could make an
// operation act outside the folder it was meant for.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/fault_injection.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

bool LStat(const std::wstring& path, struct stat& st) {
    return !path.empty() && lstat(ToNative(path).c_str(), &st) == 0;
}

bool HasOwnerWrite(const struct stat& st) {
    return (st.st_mode & S_IWUSR) != 0;
}

// Changes the permission bits of a file or folder, never those of a link's target.
bool ChangeMode(const std::wstring& path, const struct stat& st, mode_t mode) {
    const std::string native = ToNative(path);
    if (fchmodat(AT_FDCWD, native.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    // Some C libraries cannot do without following; the entry was no link when looked at.
    if ((errno == ENOTSUP || errno == EOPNOTSUPP) && !S_ISLNK(st.st_mode)) {
        return chmod(native.c_str(), mode) == 0;
    }
    return false;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Folders

namespace detail {

bool WriteAllFd(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t done = write(fd, data, n);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

namespace {

// The most one copy_file_range call is asked for; it may do less.
constexpr std::size_t kKernelCopyChunk = std::size_t{1} << 30;
// The buffer of a copy through this process.
constexpr std::size_t kPlainCopyBuffer = 64 * 1024;

enum class KernelCopy { Done, Failed, Plain };

// Copies `in` from its offset to `out` in the kernel: no byte passes through this process,
// and a file system that can share blocks shares them. Plain when the plain way has to go
// on from where this stopped (both offsets moved with what was copied): another disk, a
// file system or kernel without it, or nothing copied at all, which is also what a file
// whose size the system does not know gives (those of /proc say 0 bytes and have more).
KernelCopy CopyInKernel(int in, int out, const std::string& target) {
    bool copiedAny = false;
    for (;;) {
        const ssize_t done = copy_file_range(in, nullptr, out, nullptr, kKernelCopyChunk, 0);
        if (done > 0) {
            copiedAny = true;
            continue;
        }
        if (done == 0) {
            return copiedAny ? KernelCopy::Done : KernelCopy::Plain;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
            errno == ENOTSUP || errno == EBADF) {
            return KernelCopy::Plain;
        }
        RecordErrno(target);
        return KernelCopy::Failed;
    }
}

}  // namespace

bool CopyFdContent(int in, int out, const std::string& target) {
    // The test seam's faults act on writes: with it armed every byte goes the plain way.
    if (!fault::detail::Armed()) {
        const KernelCopy kernel = CopyInKernel(in, out, target);
        if (kernel != KernelCopy::Plain) {
            return kernel == KernelCopy::Done;
        }
    }
    std::unique_ptr<char[]> buffer(new char[kPlainCopyBuffer]);
    for (;;) {
        const ssize_t got = read(in, buffer.get(), kPlainCopyBuffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        // A disk that fills up (see fault_injection.h) cuts the copy short the way it cuts
        // File::Write short.
        const auto n = static_cast<std::size_t>(got);
        std::size_t allowed = n;
        const bool fails = fault::detail::Armed() && !fault::detail::BeforeWrite(n, allowed);
        const int seamError = errno;
        if (!WriteAllFd(out, buffer.get(), allowed)) {
            RecordErrno(target);
            return false;
        }
        if (fails) {
            errno = seamError;
            return false;
        }
    }
}

std::string TempBase() {
    // A relative TMPDIR would put the workspace wherever the current directory happens to
    // be; only an absolute one is taken.
    const char* env = std::getenv("TMPDIR");
    std::string base = (env != nullptr && env[0] == '/') ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

std::string UserFolderName() {
    return "ordwyn-" + std::to_string(geteuid());
}

}  // namespace detail

std::wstring TempFolder() {
    std::string base = detail::TempBase();
    if (base.back() != '/') {
        base += '/';
    }
    const uid_t uid = geteuid();
    const std::string folder = base + detail::UserFolderName();

    if (mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken the owner's own permissions away.
        chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST) {
        return {};
    }
    // The folder may have been there before us, made by someone else: it must be a real
    // folder of this user that nobody else can enter, or the workspace names could be
    // reached (or planted) by another account.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 077) != 0 || (st.st_mode & S_IRWXU) != S_IRWXU) {
        return {};
    }
    return FromNative(folder + '/');
}

std::wstring CurrentDirectory() {
    std::string buffer(256, '\0');
    while (true) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return FromNative(buffer);
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring FullPath(const std::wstring& path) {
    if (RootLength(path) > 0) {
        return path;
    }
    return WithTrailingSep(CurrentDirectory()) + path;
}

bool SamePathText(std::wstring_view a, std::wstring_view b) {
    return a == b;
}

bool CreateFolder(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    if (fault::detail::Armed() && !fault::detail::BeforeCreate(path)) {
        return false;
    }
    const std::string native = ToNative(path);
    if (mkdir(native.c_str(), 0777) != 0) {
        detail::RecordErrno(native);
        return false;
    }
    return true;
}

bool RemoveFolder(const std::wstring& path) {
    return !path.empty() && rmdir(ToNative(path).c_str()) == 0;
}

bool ListFolder(const std::wstring& path, std::vector<DirEntry>& entries) {
    entries.clear();
    if (path.empty()) {
        return false;
    }
    // A link named as it stands is not listed through, so that a walk of a tree cannot
    // wander off into another one; a trailing separator asks for the folder it leads to.
    const int fd = open(ToNative(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
    if (!dir) {
        close(fd);
        return false;
    }
    while (true) {
        errno = 0;
        const dirent* e = readdir(dir.get());
        if (e == nullptr) {
            return errno == 0;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        DirEntry entry;
        entry.name = FromNative(name);
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        entry.isFolder = type == DT_DIR;
        entry.isLink = type == DT_LNK;
        entries.push_back(std::move(entry));
    }
}

// ---------------------------------------------------------------------------------------
// Files by name

bool Exists(const std::wstring& path) {
    struct stat st {};
    return LStat(path, st);
}

bool IsFolder(const std::wstring& path) {
    struct stat st {};
    return LStat(path, st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::wstring& path) {
    struct stat st {};
    return LStat(path, st) && S_ISREG(st.st_mode);
}

bool IsReadOnly(const std::wstring& path) {
    struct stat st {};
    return LStat(path, st) && !S_ISLNK(st.st_mode) && !HasOwnerWrite(st);
}

bool SetNormal(const std::wstring& path) {
    struct stat st {};
    if (!LStat(path, st)) {
        return false;
    }
    if (S_ISLNK(st.st_mode) || HasOwnerWrite(st)) {
        return true;  // a link has no permissions of its own to change
    }
    return ChangeMode(path, st, (st.st_mode & 07777) | S_IWUSR);
}

bool SetReadOnly(const std::wstring& path) {
    struct stat st {};
    if (!LStat(path, st) || S_ISLNK(st.st_mode)) {
        return false;
    }
    return ChangeMode(path, st, st.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH));
}

bool DeleteFile(const std::wstring& path) {
    struct stat st {};
    if (!LStat(path, st)) {
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A read-only file is not deleted, even by a process that could (root).
    if (S_ISREG(st.st_mode) && !HasOwnerWrite(st)) {
        errno = EACCES;
        return false;
    }
    return unlink(ToNative(path).c_str()) == 0;
}

bool DeleteFileEvenIfReadOnly(const std::wstring& path) {
    SetNormal(path);
    return DeleteFile(path);
}

bool CopyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    if (from.empty() || to.empty()) {
        return false;
    }
    FdCloser src{open(ToNative(from).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat srcStat {};
    if (src.fd < 0 || fstat(src.fd, &srcStat) != 0 || !S_ISREG(srcStat.st_mode)) {
        return false;
    }
    const mode_t mode = srcStat.st_mode & 0777;

    if (fault::detail::Armed() && !fault::detail::BeforeCreate(to)) {
        return false;
    }
    const std::string target = ToNative(to);
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (failIfExists) {
        flags |= O_EXCL;  // anything at the target, a dangling link included, stops the copy
    } else {
        struct stat old {};
        if (lstat(target.c_str(), &old) == 0 && (!S_ISREG(old.st_mode) || !HasOwnerWrite(old))) {
            errno = S_ISREG(old.st_mode) ? EACCES : EEXIST;
            return false;  // a link, folder or other special file, or a read-only file
        }
    }
    // Created writable for the owner; the source's permission bits are set at the end, so
    // that a read-only source can still be written into its copy.
    FdCloser dst{open(target.c_str(), flags, S_IRUSR | S_IWUSR)};
    if (dst.fd < 0) {
        detail::RecordErrno(target);
        return false;
    }
    struct stat dstStat {};
    if (fstat(dst.fd, &dstStat) != 0 || !S_ISREG(dstStat.st_mode)) {
        return false;
    }
    // Copying a file onto itself would truncate it to nothing.
    if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino) {
        errno = EINVAL;
        return false;
    }
    bool ok = ftruncate(dst.fd, 0) == 0 && detail::CopyFdContent(src.fd, dst.fd, target);
    if (ok) {
        const timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
        futimens(dst.fd, times);  // the copy keeps the source's times, as on Windows
        ok = fchmod(dst.fd, mode) == 0;
    }
    if (!ok) {
        const int saved = errno;
        unlink(target.c_str());  // no half copy is left behind
        errno = saved;
    }
    return ok;
}

}  // namespace platform
