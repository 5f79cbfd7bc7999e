/*
 * Gives the processor time this process has used, kernel plus user, in microseconds:
 * GetProcessTimes on Windows, std::clock elsewhere, and -1 when either call fails.
 */
#include "deflate/budget.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <ctime>
#endif

namespace flate {

std::int64_t ProcessorMicroseconds() {
#ifdef _WIN32
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
        return -1;
    }
    const auto ticks = [](const FILETIME& t) {  // 100 ns each
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                         t.dwLowDateTime);
    };
    // Each tick is 100 ns, so ten ticks make a microsecond: 25,000,000 ticks become 2,500,000.
    return (ticks(kernel) + ticks(user)) / 10;
#else
    const std::clock_t now = std::clock();
    if (now == static_cast<std::clock_t>(-1)) {
        return -1;
    }
    // Multiplying before dividing keeps the fractions of a second when CLOCKS_PER_SEC is below a
    // million.
    return static_cast<std::int64_t>(now) * 1000000 / CLOCKS_PER_SEC;
#endif
}

}  // namespace flate
