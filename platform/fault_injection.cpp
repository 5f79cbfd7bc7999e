#include "platform/fault_injection.h"

#include <algorithm>
#include <mutex>

namespace platform::fault {

namespace detail {
std::atomic<bool> g_armed{false};
}  // namespace detail

namespace {

struct Faults {
    int writesUntilFailure = 0;        // 0: off
    std::int64_t bytesUntilFull = -1;  // negative: off
    int readsUntilFailure = 0;
    std::size_t readCap = 0;
    std::wstring createPrefix;

    bool Any() const {
        return writesUntilFailure > 0 || bytesUntilFull >= 0 || readsUntilFailure > 0 ||
               readCap > 0 || !createPrefix.empty();
    }
};

std::mutex g_mutex;
Faults g_faults;

// Called with g_mutex held after every change.
void Rearm() {
    detail::g_armed.store(g_faults.Any(), std::memory_order_relaxed);
}

}  // namespace

void FailNthWrite(int n) {
    std::lock_guard lock(g_mutex);
    g_faults.writesUntilFailure = std::max(n, 0);
    Rearm();
}

void DiskFullAfter(std::int64_t bytes) {
    std::lock_guard lock(g_mutex);
    g_faults.bytesUntilFull = bytes < 0 ? -1 : bytes;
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

void FailCreateUnder(const std::wstring& prefix) {
    std::lock_guard lock(g_mutex);
    g_faults.createPrefix = prefix;
    Rearm();
}

void Reset() {
    std::lock_guard lock(g_mutex);
    g_faults = Faults{};
    Rearm();
}

namespace detail {

bool BeforeWrite(std::size_t n, std::size_t& allowed) {
    std::lock_guard lock(g_mutex);
    allowed = n;
    if (g_faults.writesUntilFailure > 0 && --g_faults.writesUntilFailure == 0) {
        allowed = 0;
        Rearm();
        return false;
    }
    if (g_faults.bytesUntilFull >= 0) {
        const auto room = static_cast<std::uint64_t>(g_faults.bytesUntilFull);
        if (n > room) {
            allowed = static_cast<std::size_t>(room);
            g_faults.bytesUntilFull = 0;  // full: every later write fails too
            return false;
        }
        g_faults.bytesUntilFull -= static_cast<std::int64_t>(n);
    }
    return true;
}

bool BeforeRead() {
    std::lock_guard lock(g_mutex);
    if (g_faults.readsUntilFailure > 0 && --g_faults.readsUntilFailure == 0) {
        Rearm();
        return false;
    }
    return true;
}

std::size_t ReadCap(std::size_t n) {
    std::lock_guard lock(g_mutex);
    return g_faults.readCap > 0 ? std::min(n, g_faults.readCap) : n;
}

bool BeforeCreate(const std::wstring& path) {
    std::lock_guard lock(g_mutex);
    return g_faults.createPrefix.empty() ||
           path.compare(0, g_faults.createPrefix.size(), g_faults.createPrefix) != 0;
}

}  // namespace detail

}  // namespace platform::fault
