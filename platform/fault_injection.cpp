/*
 * Keeps one process-wide set of injected faults behind g_mutex. The setters change it, and the
 * detail hooks consult and consume it before writes, reads and file creation. Every change calls
 * Rearm, so g_armed can be read without the lock to tell whether any fault is set.
 * ArmFromEnvironment feeds a comma-separated key=value list into the same setters. The write and
 * create hooks record each failure they make with NoteMachineFault and set errno.
 */
#include "platform/fault_injection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/internal.h"

namespace platform::fault {

namespace detail {
// True exactly when g_faults.Any() held at the last Rearm.
std::atomic<bool> g_armed{false};
}  // namespace detail

namespace {

struct Faults {
    // Counts down once per write; the write that brings it to 0 fails, and the count then stays
    // off.
    int writesUntilFailure = 0;        // 0: off
    std::int64_t bytesUntilFull = -1;  // negative: off
    MachineFault fullReason = MachineFault::DiskFull;
    int readsUntilFailure = 0;
    // 0 means off; otherwise the most bytes one read may return.
    std::size_t readCap = 0;
    std::wstring createPrefix;
    // Compared with the part of the path after its last separator.
    std::wstring createName;  // a file name, in whichever folder
    MachineFault createReason = MachineFault::DiskError;
    std::int64_t freeSpace = -1;  // negative: off
    bool storeCopies = false;

    // True while at least one fault is set; Rearm copies this into g_armed.
    bool Any() const {
        return writesUntilFailure > 0 || bytesUntilFull >= 0 || readsUntilFailure > 0 ||
               readCap > 0 || !createPrefix.empty() || !createName.empty() || freeSpace >= 0 ||
               storeCopies;
    }
};

std::mutex g_mutex;
Faults g_faults;

// Called with g_mutex held after every change.
void Rearm() {
    detail::g_armed.store(g_faults.Any(), std::memory_order_relaxed);
}

// A failure the seam makes: recorded like the system's own, errno set to stand for it.
void Fail(MachineFault why) {
    NoteMachineFault(why);
    errno = platform::detail::ErrnoOfFault(why);
}

// Parses base 10 with strtoll: empty or non-numeric text gives 0, and trailing text is ignored.
std::int64_t Number(std::string_view text) {
    return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

}  // namespace

void FailNthWrite(int n) {
    std::lock_guard lock(g_mutex);
    // A negative n is clamped to 0, which turns the fault off.
    g_faults.writesUntilFailure = std::max(n, 0);
    Rearm();
}

void DiskFullAfter(std::int64_t bytes, MachineFault why) {
    std::lock_guard lock(g_mutex);
    // Every negative value becomes -1 (off); 0 makes the next non-empty write fail.
    g_faults.bytesUntilFull = bytes < 0 ? -1 : bytes;
    g_faults.fullReason = why;
    Rearm();
}

void FailNthRead(int n) {
    std::lock_guard lock(g_mutex);
    g_faults.readsUntilFailure = std::max(n, 0);
    Rearm();
}

void ShortReads(std::size_t maxBytes) {
    std::lock_guard lock(g_mutex);
    g_faults.readCap = maxBytes;
    Rearm();
}

// A plain string prefix, not a folder boundary: "/tmp/a" also matches "/tmp/ab/x". The prefix and
// the name share createReason, so the last setter called decides it.
void FailCreateUnder(const std::wstring& prefix, MachineFault why) {
    std::lock_guard lock(g_mutex);
    g_faults.createPrefix = prefix;
    g_faults.createReason = why;
    Rearm();
}

void FailCreateNamed(const std::wstring& name, MachineFault why) {
    std::lock_guard lock(g_mutex);
    g_faults.createName = name;
    g_faults.createReason = why;
    Rearm();
}

void FreeSpaceIs(std::int64_t bytes) {
    std::lock_guard lock(g_mutex);
    g_faults.freeSpace = bytes < 0 ? -1 : bytes;
    Rearm();
}

void StoreCopies(bool on) {
    std::lock_guard lock(g_mutex);
    g_faults.storeCopies = on;
    Rearm();
}

// Restores every default and so disarms.
void Reset() {
    std::lock_guard lock(g_mutex);
    g_faults = Faults{};
    Rearm();
}

void ArmFromEnvironment() {
    // For example "disk-full-after=4096,store-copies".
    const char* value = std::getenv("ORDWYN_FAULTS");
    if (value == nullptr) {
        return;
    }
    const std::string_view all(value);
    std::size_t pos = 0;
    // Using <= lets a trailing comma yield one empty last item; pos reaches size + 1 after the
    // last item. Unknown keys are ignored.
    while (pos <= all.size()) {
        std::size_t end = all.find(',', pos);
        if (end == std::string_view::npos) {
            end = all.size();
        }
        const std::string_view item = all.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        // An item without '=' gets an empty argument, which Number reads as 0.
        const std::string_view arg = eq == std::string_view::npos ? "" : item.substr(eq + 1);
        if (key == "disk-full-after") {
            DiskFullAfter(Number(arg), MachineFault::DiskFull);
        } else if (key == "quota-after") {
            DiskFullAfter(Number(arg), MachineFault::QuotaExceeded);
        } else if (key == "file-too-large-after") {
            DiskFullAfter(Number(arg), MachineFault::FileTooLarge);
        } else if (key == "fail-nth-write") {
            FailNthWrite(static_cast<int>(Number(arg)));
        } else if (key == "fail-create-under") {
            FailCreateUnder(FromNative(std::string(arg)), MachineFault::DiskError);
        } else if (key == "no-more-files-under") {
            FailCreateUnder(FromNative(std::string(arg)), MachineFault::NoMoreFiles);
        } else if (key == "free-space") {
            FreeSpaceIs(Number(arg));
        } else if (key == "store-copies") {
            StoreCopies(true);
        }
    }
}

namespace detail {

// Sets allowed to how many of the n bytes may be written. The count fault is checked first: with
// FailNthWrite(3), calls 1 and 2 pass and call 3 fails with allowed 0. With a budget of 100, a
// 60-byte write passes and leaves 40; the next 60-byte write gets allowed 40 and fails.
bool BeforeWrite(std::size_t n, std::size_t& allowed) {
    std::lock_guard lock(g_mutex);
    allowed = n;
    if (g_faults.writesUntilFailure > 0 && --g_faults.writesUntilFailure == 0) {
        allowed = 0;
        // Reaching 0 may leave no fault set, so the flag is refreshed.
        Rearm();
        Fail(MachineFault::DiskError);
        return false;
    }
    if (g_faults.bytesUntilFull >= 0) {
        const auto room = static_cast<std::uint64_t>(g_faults.bytesUntilFull);
        if (n > room) {
            allowed = static_cast<std::size_t>(room);
            g_faults.bytesUntilFull = 0;  // full: every later write fails too
            Fail(g_faults.fullReason);
            return false;
        }
        g_faults.bytesUntilFull -= static_cast<std::int64_t>(n);
    }
    return true;
}

bool BeforeRead() {
    std::lock_guard lock(g_mutex);
    // Counts down like writes, but a read failure calls neither NoteMachineFault nor sets errno
    // here.
    if (g_faults.readsUntilFailure > 0 && --g_faults.readsUntilFailure == 0) {
        Rearm();
        return false;
    }
    return true;
}

// With a cap of 7, a 100-byte read is limited to 7 bytes; a cap of 0 passes n unchanged.
std::size_t ReadCap(std::size_t n) {
    std::lock_guard lock(g_mutex);
    return g_faults.readCap > 0 ? std::min(n, g_faults.readCap) : n;
}

// Fails when the path starts with the prefix or its last component equals the name. A path without
// a separator is compared whole against the name.
bool BeforeCreate(const std::wstring& path) {
    std::lock_guard lock(g_mutex);
    const bool underPrefix =
        !g_faults.createPrefix.empty() &&
        path.compare(0, g_faults.createPrefix.size(), g_faults.createPrefix) == 0;
    const std::size_t cut = path.rfind(kSep);
    const bool named =
        !g_faults.createName.empty() && path.compare(cut == std::wstring::npos ? 0 : cut + 1,
                                                     std::wstring::npos, g_faults.createName) == 0;
    if (!underPrefix && !named) {
        return true;
    }
    Fail(g_faults.createReason);
    return false;
}

// -1 when no override is set.
std::int64_t FreeSpaceOverride() {
    std::lock_guard lock(g_mutex);
    return g_faults.freeSpace;
}

bool StoreMustCopy() {
    std::lock_guard lock(g_mutex);
    return g_faults.storeCopies;
}

}  // namespace detail

}  // namespace platform::fault
