// Machine faults per thread: the first and the last one a write, creation, copy or rename ran
// into, and how many. Which system error is a fault of the machine is told per system
// (machine_fault.cpp, machine_fault_win.cpp); the record is the same everywhere.
#include <cerrno>

#include "platform/internal.h"

namespace platform {

namespace {

thread_local MachineFault t_firstFault = MachineFault::None;
thread_local MachineFault t_lastFault = MachineFault::None;
thread_local std::uint64_t t_faults = 0;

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

int ErrnoOfFault(MachineFault fault) {
    switch (fault) {
        case MachineFault::DiskFull:
        case MachineFault::NoMoreFiles:
            return ENOSPC;
        case MachineFault::QuotaExceeded:
#ifdef EDQUOT
            return EDQUOT;
#else
            return ENOSPC;  // a C library without a quota error (Windows)
#endif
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
