// Machine faults on Windows: the error a failed call leaves (GetLastError) tells whether the
// machine refused the write (a full disk, a quota, memory, a write-protected or failing disk)
// or the refusal is the program's own business (a name taken, a file kept read-only).
#include "platform/internal.h"
#include "platform/win32.h"

// Older MinGW headers lack it.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace platform {

namespace detail {

MachineFault FaultOfSystemError(unsigned long error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return MachineFault::DiskFull;
        case ERROR_DISK_QUOTA_EXCEEDED:
        case ERROR_NOT_ENOUGH_QUOTA:
            return MachineFault::QuotaExceeded;
        case ERROR_FILE_TOO_LARGE:
            return MachineFault::FileTooLarge;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return MachineFault::OutOfMemory;
        case ERROR_WRITE_PROTECT:
            return MachineFault::ReadOnlyDisk;
        case ERROR_TOO_MANY_OPEN_FILES:
            return MachineFault::TooManyOpenFiles;
        // The device failed: a bad sector, a drive that went away, a broken network disk.
        case ERROR_CRC:
        case ERROR_WRITE_FAULT:
        case ERROR_READ_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_NOT_READY:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_NETNAME_DELETED:
        case ERROR_UNEXP_NET_ERR:
            return MachineFault::DiskError;
        default:
            return MachineFault::None;
    }
}

void RecordLastError() {
    const DWORD saved = GetLastError();
    NoteMachineFault(FaultOfSystemError(saved));
    SetLastError(saved);
}

}  // namespace detail

}  // namespace platform
