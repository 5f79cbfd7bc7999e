// Machine faults on POSIX systems: the errno a failed call leaves tells whether the machine
// refused the write (a full disk, no inodes, a quota, a size limit, memory, a read-only or
// failing disk) or the refusal is the program's own business.
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/internal.h"

namespace platform {

namespace {

std::string FolderOf(const std::string& path) {
    const std::string::size_type cut = path.rfind('/');
    if (cut == std::string::npos) {
        return ".";
    }
    return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace

namespace detail {

MachineFault FaultOfErrno(int error, const std::string& nativePath) {
    switch (error) {
        case ENOSPC: {
            // A disk with blocks to spare but no inode left refuses new files with the same
            // error as a full one; the user has to free different things.
            struct statvfs vfs {};
            const std::string folder = FolderOf(nativePath);
            if (!nativePath.empty() && statvfs(folder.c_str(), &vfs) == 0 && vfs.f_files > 0 &&
                vfs.f_favail == 0 && vfs.f_bavail > 0) {
                return MachineFault::NoMoreFiles;
            }
            return MachineFault::DiskFull;
        }
        case EDQUOT:
            return MachineFault::QuotaExceeded;
        case EFBIG:
            return MachineFault::FileTooLarge;
        case ENOMEM:
            return MachineFault::OutOfMemory;
        case EROFS:
            return MachineFault::ReadOnlyDisk;
        case EIO:
            return MachineFault::DiskError;
        case EMFILE:
        case ENFILE:
            return MachineFault::TooManyOpenFiles;
        default:
            return MachineFault::None;
    }
}

void RecordErrno(const std::string& nativePath) {
    const int saved = errno;
    const MachineFault fault = FaultOfErrno(saved, nativePath);
    if (fault != MachineFault::None) {
        NoteMachineFault(fault);
    }
    errno = saved;
}

}  // namespace detail

}  // namespace platform
