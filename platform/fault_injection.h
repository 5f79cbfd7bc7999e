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
//   - File::Create, CreateFolder and CopyFile's target: creating anything whose path begins
//     with a given prefix fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::fault {

// n = 1 makes the very next File::Write fail; 0 disarms this fault.
void FailNthWrite(int n);
// Writes fail once `bytes` more bytes were written; a negative value disarms this fault.
void DiskFullAfter(std::int64_t bytes);
// n = 1 makes the very next File::Read or File::ReadAt fail; 0 disarms this fault.
void FailNthRead(int n);
// Each read of the system returns at most maxBytes (at least 1); 0 disarms this fault.
void ShortReads(std::size_t maxBytes);
// Creating a file or folder whose path begins with prefix fails; empty disarms this fault.
void FailCreateUnder(const std::wstring& prefix);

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
// then the number of bytes that still reach the file before the failure.
bool BeforeWrite(std::size_t n, std::size_t& allowed);
// Before a File::Read or File::ReadAt: false when it fails.
bool BeforeRead();
// The number of bytes one read of the system may return, for a request of n bytes.
std::size_t ReadCap(std::size_t n);
// Before a file or folder is created: false when the creation fails.
bool BeforeCreate(const std::wstring& path);

}  // namespace detail

}  // namespace platform::fault
