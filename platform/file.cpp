// Open files: reading, exclusive reading, creating, writing and cutting, with 64-bit positions.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace platform {

namespace {

void CloseKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// Opens for reading without blocking on a FIFO or device, then switches blocking back on.
int OpenForReading(const std::wstring& path, int extraFlags) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = open(ToNative(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
    if (fd < 0) {
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

// True when another process holds an fcntl lock that a reader would conflict with, that
// is a write lock on any part of the file (office programs lock documents they have open).
bool HasForeignWriteLock(int fd) {
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // to the end of the file, however far it grows
    if (fcntl(fd, F_GETLK, &probe) != 0) {
        return true;  // cannot tell: count it as held
    }
    return probe.l_type != F_UNLCK;
}

FileTime FromTimespec(const timespec& ts) {
    return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

timespec ToTimespec(FileTime t) {
    const std::int64_t seconds = UnixSecondsFromFileTime(t);
    const FileTime whole = FileTimeFromUnix(seconds);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((t - whole) * 100);
    return ts;
}

}  // namespace

File::~File() {
    Close();
}

File::File(File&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void File::Close() {
    if (fd_ >= 0) {
        close(fd_);  // also releases an flock lock held through this descriptor
        fd_ = -1;
    }
}

File File::OpenRead(const std::wstring& path) {
    const int fd = OpenForReading(path, 0);
    if (fd < 0) {
        return File();
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return File();
    }
    return File(fd);
}

File File::OpenExclusive(const std::wstring& path) {
    // A document may be reached through a symbolic link: the link is followed, since the
    // file is only read. Whatever the path ends at must be a regular file, and that is
    // checked before the open too, so that no FIFO or device is ever opened.
    struct stat named {};
    if (path.empty()) {
        errno = ENOENT;
        return File();
    }
    if (stat(ToNative(path).c_str(), &named) != 0) {
        return File();
    }
    if (!S_ISREG(named.st_mode)) {
        errno = EACCES;
        return File();
    }
    const int fd = OpenForReading(path, 0);
    if (fd < 0) {
        return File();
    }
    // The link may have been pointed elsewhere between the two looks.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named.st_dev ||
        st.st_ino != named.st_ino) {
        close(fd);
        errno = EACCES;
        return File();
    }
    if (HasForeignWriteLock(fd)) {
        close(fd);
        errno = EBUSY;
        return File();
    }
    // Held until the file is closed, so cooperating programs see the file as in use. One
    // that another program holds makes this open fail, as a sharing violation would.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            CloseKeepingErrno(fd);
            return File();
        }
    }
    return File(fd);
}

File File::Create(const std::wstring& path, bool readWrite, bool readOnly) {
    if (path.empty()) {
        errno = ENOENT;
        return File();
    }
    if (fault::detail::Armed() && !fault::detail::BeforeCreate(path)) {
        errno = EIO;
        return File();
    }
    const std::string native = ToNative(path);
    struct stat old {};
    if (lstat(native.c_str(), &old) == 0) {
        // Only a writable regular file is replaced, whatever the process's privileges.
        if (!S_ISREG(old.st_mode) || (old.st_mode & S_IWUSR) == 0) {
            errno = S_ISDIR(old.st_mode) ? EISDIR : EACCES;
            return File();
        }
    }
    const int access = readWrite ? O_RDWR : O_WRONLY;
    const mode_t mode = readOnly ? 0444 : 0666;
    const int fd = open(native.c_str(),
                        access | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        return File();
    }
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        errno = EACCES;
        return File();
    }
    // A replaced file keeps its old mode; a read-only one loses its write bits all the same.
    // Writing through the open descriptor still works.
    if (readOnly && (st.st_mode & 0222) != 0) {
        fchmod(fd, st.st_mode & 07555);
    }
    return File(fd);
}

std::int64_t File::Size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

bool File::Seek(std::int64_t offset) {
    return fd_ >= 0 && offset >= 0 && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == offset;
}

std::int64_t File::Tell() const {
    if (fd_ < 0) {
        return -1;
    }
    return lseek(fd_, 0, SEEK_CUR);
}

std::int64_t File::Read(void* buffer, std::size_t n) {
    return ReadFrom(-1, buffer, n);
}

std::int64_t File::ReadAt(std::int64_t offset, void* buffer, std::size_t n) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return ReadFrom(offset, buffer, n);
}

// The read of Read (offset -1: at the current position) and of ReadAt, with the same faults.
std::int64_t File::ReadFrom(std::int64_t offset, void* buffer, std::size_t n) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    const bool armed = fault::detail::Armed();
    if (armed && !fault::detail::BeforeRead()) {
        errno = EIO;
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < n) {
        const std::size_t want = armed ? fault::detail::ReadCap(n - total) : n - total;
        const ssize_t got =
            offset < 0 ? read(fd_, out + total, want)
                       : pread(fd_, out + total, want,
                               static_cast<off_t>(offset + static_cast<std::int64_t>(total)));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(total);
}

bool File::Write(const void* buffer, std::size_t n) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    std::size_t allowed = n;
    const bool fails = fault::detail::Armed() && !fault::detail::BeforeWrite(n, allowed);
    const auto* data = static_cast<const char*>(buffer);
    std::size_t left = allowed;
    while (left > 0) {
        const ssize_t done = write(fd_, data, left);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += done;
        left -= static_cast<std::size_t>(done);
    }
    if (fails) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

bool File::SetLength(std::int64_t length) {
    if (fd_ < 0 || length < 0) {
        errno = fd_ < 0 ? EBADF : EINVAL;
        return false;
    }
    while (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool File::IsDisk() const {
    struct stat st {};
    return fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool File::GetInfo(Info& info) const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        return false;
    }
    info = Info{};
    if (S_ISDIR(st.st_mode)) {
        info.attributes = kAttrFolder;
    } else {
        // A regular file looks like a freshly written Windows file: archive bit set.
        info.attributes = kAttrArchive;
        if ((st.st_mode & S_IWUSR) == 0) {
            info.attributes |= kAttrReadOnly;
        }
    }
    info.size = st.st_size;
    info.lastAccess = FromTimespec(st.st_atim);
    info.lastWrite = FromTimespec(st.st_mtim);
    // The birth time where the file system records it; otherwise the last status change,
    // the closest there is.
    info.creation = FromTimespec(st.st_ctim);
#ifdef STATX_BTIME
    struct statx sx {};
    if (statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
        info.creation = FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    }
#endif
    return true;
}

bool File::SetTimes(FileTime creation, FileTime lastAccess, FileTime lastWrite) {
    (void)creation;  // a creation time cannot be set here
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
    if (lastAccess == 0) {
        times[0].tv_nsec = UTIME_OMIT;
    }
    if (lastWrite == 0) {
        times[1].tv_nsec = UTIME_OMIT;
    }
    return futimens(fd_, times) == 0;
}

}  // namespace platform
