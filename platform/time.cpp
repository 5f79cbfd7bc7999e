// File times: 100 ns units since 1601-01-01 00:00 UTC, and their POSIX, calendar and DOS
// forms. The calendar arithmetic is done here (proleptic Gregorian, UTC) so that it does
// not depend on the C library's range of time_t or on the time zone, and so that every
// platform writes the same times into an archive. Reading the clock is the platform's
// (clock.cpp, clock_win.cpp).

#include "platform/platform.h"

namespace platform {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerDay = kTicksPerSecond * 86'400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochSeconds = 11'644'473'600;
// Days from 0000-03-01 (the origin of DaysFromCivil) to 1601-01-01.
constexpr std::int64_t kDaysTo1601 = 584'694;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(std::int64_t y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// Days since 0000-03-01 of a date in the proleptic Gregorian calendar (years >= 0). The
// year is counted from March so that the leap day falls at its end.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    if (m <= 2) {
        --y;
    }
    const std::int64_t era = y / 400;
    const std::int64_t yoe = y - era * 400;                          // 0 to 399
    const std::int64_t mp = (m + 9) % 12;                            // March = 0
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;             // 0 to 365
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // 0 to 146096
    return era * 146'097 + doe;
}

void CivilFromDays(std::int64_t days, std::int64_t& y, int& m, int& d) {
    const std::int64_t era = days / 146'097;
    const std::int64_t doe = days - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// The file time of a calendar date and time of day, fields assumed valid (year >= 1601).
FileTime Compose(std::int64_t y, int m, int d, int hour, int minute, int second, int ms) {
    const std::int64_t days = DaysFromCivil(y, m, d) - kDaysTo1601;
    const std::int64_t seconds = hour * 3600LL + minute * 60LL + second;
    return days * kTicksPerDay + seconds * kTicksPerSecond + ms * 10'000LL;
}

}  // namespace

FileTime FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    return (seconds + kUnixEpochSeconds) * kTicksPerSecond + FloorDiv(nanoseconds, 100);
}

std::int64_t UnixSecondsFromFileTime(FileTime t) {
    return FloorDiv(t, kTicksPerSecond) - kUnixEpochSeconds;
}

bool FileTimeToSystemTime(FileTime t, SystemTime& out) {
    if (t < 0) {
        return false;
    }
    const std::int64_t days = t / kTicksPerDay;
    std::int64_t rest = t % kTicksPerDay;
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days + kDaysTo1601, year, month, day);
    out.year = static_cast<int>(year);
    out.month = month;
    out.day = day;
    out.dayOfWeek = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday; 0 = Sunday
    out.hour = static_cast<int>(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    out.minute = static_cast<int>(rest / (60 * kTicksPerSecond));
    rest %= 60 * kTicksPerSecond;
    out.second = static_cast<int>(rest / kTicksPerSecond);
    rest %= kTicksPerSecond;
    out.milliseconds = static_cast<int>(rest / 10'000);
    return true;
}

bool SystemTimeToFileTime(const SystemTime& st, FileTime& out) {
    // The day of the week is not looked at, as on Windows.
    if (st.year < 1601 || st.year > 30827 || st.month < 1 || st.month > 12 || st.day < 1 ||
        st.day > DaysInMonth(st.year, st.month) || st.hour < 0 || st.hour > 23 || st.minute < 0 ||
        st.minute > 59 || st.second < 0 || st.second > 59 || st.milliseconds < 0 ||
        st.milliseconds > 999) {
        return false;
    }
    out = Compose(st.year, st.month, st.day, st.hour, st.minute, st.second, st.milliseconds);
    return true;
}

bool DosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime, FileTime& out) {
    SystemTime st;
    st.year = 1980 + (dosDate >> 9);
    st.month = (dosDate >> 5) & 0x0F;
    st.day = dosDate & 0x1F;
    st.hour = dosTime >> 11;
    st.minute = (dosTime >> 5) & 0x3F;
    st.second = (dosTime & 0x1F) * 2;
    return SystemTimeToFileTime(st, out);
}

bool FileTimeToDosDateTime(FileTime t, std::uint16_t& dosDate, std::uint16_t& dosTime) {
    SystemTime st;
    if (!FileTimeToSystemTime(t, st) || st.year < 1980 || st.year > 2107) {
        return false;
    }
    dosDate = static_cast<std::uint16_t>(((st.year - 1980) << 9) | (st.month << 5) | st.day);
    dosTime = static_cast<std::uint16_t>((st.hour << 11) | (st.minute << 5) | (st.second / 2));
    return true;
}

}  // namespace platform
