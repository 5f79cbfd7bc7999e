// The current time from the POSIX clock, as a file time.
#include <ctime>

#include "platform/platform.h"

namespace platform {

FileTime CurrentSystemTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

FileTime CurrentLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    if (localtime_r(&now.tv_sec, &local) == nullptr) {
        return FileTimeFromUnix(now.tv_sec, now.tv_nsec);
    }
    SystemTime midnight;
    midnight.year = local.tm_year + 1900;
    midnight.month = local.tm_mon + 1;
    midnight.day = local.tm_mday;
    FileTime t = 0;
    if (!SystemTimeToFileTime(midnight, t)) {
        return FileTimeFromUnix(now.tv_sec, now.tv_nsec);
    }
    // tm_sec may be 60 during a leap second; it simply counts on into the next minute.
    const std::int64_t seconds = local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    return t + seconds * 10'000'000 + now.tv_nsec / 100;
}

}  // namespace platform
