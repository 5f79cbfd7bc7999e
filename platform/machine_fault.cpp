// Machine faults per thread: the first one a write, creation, copy or rename ran into.
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/internal.h"

namespace platform {

namespace {

thread_local MachineFault t_firstFault = MachineFault::None;
thread_local MachineFault t_lastFault = MachineFault::None;
thread_local std::uint64_t t_faults = 0;

std::string FolderOf(const std::string& path) {
    const std::string::size_type cut = path.rfind('/');
    if (cut == std::string::npos) {
        return ".";
    }
    return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace

MachineFault FirstMachineFault() {
    return t_firstFault;
}

MachineFault LastMachineFault() {
    return t_lastFault;
}

std::uint64_t MachineFaultCount() {
    return t_faults;
}

void ClearMachineFaults() {
    t_firstFault = MachineFault::None;
    t_lastFault = MachineFault::None;
    t_faults = 0;
}

void NoteMachineFault(MachineFault fault) {
    if (fault == MachineFault::None) {
        return;
    }
    if (t_firstFault == MachineFault::None) {
        t_firstFault = fault;
    }
    t_lastFault = fault;
    ++t_faults;
}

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

int ErrnoOfFault(MachineFault fault) {
    switch (fault) {
        case MachineFault::DiskFull:
        case MachineFault::NoMoreFiles:
            return ENOSPC;
        case MachineFault::QuotaExceeded:
            return EDQUOT;
        case MachineFault::FileTooLarge:
            return EFBIG;
        case MachineFault::OutOfMemory:
            return ENOMEM;
        case MachineFault::ReadOnlyDisk:
            return EROFS;
        case MachineFault::TooManyOpenFiles:
            return EMFILE;
        case MachineFault::DiskError:
        case MachineFault::None:
            break;
    }
    return EIO;
}

}  // namespace detail

}  // namespace platform
