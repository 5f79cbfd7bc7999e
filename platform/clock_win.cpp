// The current time from the Windows clock, as a file time.
#include "platform/win32.h"

#include "platform/platform.h"

namespace platform {

namespace {

FileTime FromFileTime(const FILETIME& ft) {
    return static_cast<FileTime>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                 ft.dwLowDateTime);
}

}  // namespace

FileTime CurrentSystemTime() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return FromFileTime(now);
}

FileTime CurrentLocalTime() {
    // Local wall-clock time has no file-time form of its own: its calendar fields are read
    // as if they were UTC, as Windows does for local file times.
    SYSTEMTIME local{};
    GetLocalTime(&local);
    FILETIME ft{};
    if (!::SystemTimeToFileTime(&local, &ft)) {
        return CurrentSystemTime();
    }
    return FromFileTime(ft);
}

}  // namespace platform
