// Test-only faults for the file services of this layer. A test arms one or more faults,
// runs the code under test and disarms them again (ScopedFaults does both). The faults are
// process-wide and apply to every thread. While nothing is armed the file services pay one
// relaxed atomic load.
//
// What can be made to fail:
//   - File::Write and each write of CopyFile: the Nth write from now fails and writes
//     nothing;
//   - File::Write and CopyFile: the disk fills up once K more bytes were written (the write
//     that crosses the limit writes what still fits and fails, and so does every later one);
//   - File::Read and File::ReadAt: the Nth read from now fails; or every read of the system
//     returns at most N bytes, so callers must cope with short reads (both loop over them);
//   - File::Create, CreateFolder, CopyFile's target and StoreNewFile's target: creating
//     anything whose path begins with a given prefix, or that has a given name, fails;
//   - FreeSpace reports a given number of bytes;
//   - StoreNewFile copies as it does across disks, so that the copy can be tested (and its
//     writes fail) on one disk.
// Every failure is one of the machine's (platform.h), recorded as such: a disk error unless
// a test names another.
//
// The command-line and desktop programs arm faults from the environment variable
// ORDWYN_FAULTS (ArmFromEnvironment), so that tests can see what the built programs do on a
// full disk; nothing is armed without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform::fault {

// n = 1 makes the very next File::Write fail; 0 disarms this fault.
void FailNthWrite(int n);
// Writes fail once `bytes` more bytes were written, for the reason given; a negative value
// disarms this fault.
void DiskFullAfter(std::int64_t bytes, MachineFault why = MachineFault::DiskFull);
// n = 1 makes the very next File::Read or File::ReadAt fail; 0 disarms this fault.
void FailNthRead(int n);
// Each read of the system returns at most maxBytes (at least 1); 0 disarms this fault.
void ShortReads(std::size_t maxBytes);
// Creating a file or folder whose path begins with prefix fails, for the reason given;
// empty disarms this fault.
void FailCreateUnder(const std::wstring& prefix, MachineFault why = MachineFault::DiskError);
// Creating a file or folder of this name, in any folder, fails for the reason given (for
// the files of a workspace, whose folder has a name of chance); empty disarms this fault.
void FailCreateNamed(const std::wstring& name, MachineFault why = MachineFault::DiskError);
// FreeSpace reports `bytes` for every folder; a negative value disarms this fault.
void FreeSpaceIs(std::int64_t bytes);
// StoreNewFile copies, as it does across disks, when on.
void StoreCopies(bool on);

// Arms what ORDWYN_FAULTS names, items separated by commas:
//   disk-full-after=N   quota-after=N   file-too-large-after=N   fail-nth-write=N
//   fail-create-under=PATH   no-more-files-under=PATH   free-space=N   store-copies
// Unknown items are ignored.
void ArmFromEnvironment();

// Disarms every fault.
void Reset();

// Disarms every fault at the start and at the end of a scope.
class ScopedFaults {
public:
    ScopedFaults() { Reset(); }
    ~ScopedFaults() { Reset(); }
    ScopedFaults(const ScopedFaults&) = delete;
    ScopedFaults& operator=(const ScopedFaults&) = delete;
};

// ---------------------------------------------------------------------------------------
// Hooks called by the file services; not for tests.
namespace detail {

extern std::atomic<bool> g_armed;

inline bool Armed() {
    return g_armed.load(std::memory_order_relaxed);
}

// Before a write of n bytes: true when it may go ahead. False when it fails; `allowed` is
// then the number of bytes that still reach the file before the failure. A failure is
// recorded as a machine fault of the thread and errno is set to stand for it.
bool BeforeWrite(std::size_t n, std::size_t& allowed);
// Before a File::Read or File::ReadAt: false when it fails.
bool BeforeRead();
// The number of bytes one read of the system may return, for a request of n bytes.
std::size_t ReadCap(std::size_t n);
// Before a file or folder is created: false when the creation fails (recorded, errno set).
bool BeforeCreate(const std::wstring& path);
// The free space FreeSpace must report, or -1 to ask the system.
std::int64_t FreeSpaceOverride();
bool StoreMustCopy();

}  // namespace detail

}  // namespace platform::fault
