/*
 * Checks the calendar arithmetic behind FileTime, a count of 100-nanosecond ticks since 1601-01-01
 * UTC. It covers conversion to and from calendar fields, Unix seconds, and DOS date and time
 * words, each against tables of hand-worked values, and on POSIX day by day against gmtime_r. Both
 * directions of a conversion read the same table, so each row also checks a round trip. Fields
 * that name no time, negative ticks and years outside the DOS range must make the calls return
 * false. On POSIX the clock tests compare local and system time through the time zone offset.
 */
#include <ctime>
#include <ostream>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using platform::FileTime;
using platform::SystemTime;

// A time in ticks with the fields it must convert to; dayOfWeek counts from Sunday as 0, so
// 1601-01-01, a Monday, has 1.
struct CalendarCase {
    FileTime time;
    int year, month, day, hour, minute, second, milliseconds, dayOfWeek;
};

// Lets gtest print a failing row as a date instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const CalendarCase& c) {
    return os << c.year << '-' << c.month << '-' << c.day << ' ' << c.hour << ':' << c.minute << ':'
              << c.second << '.' << c.milliseconds;
}

class CalendarTable : public testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarTable, FileTimeToFields) {
    const CalendarCase& c = GetParam();
    SystemTime st;
    ASSERT_TRUE(platform::FileTimeToSystemTime(c.time, st));
    EXPECT_EQ(st.year, c.year);
    EXPECT_EQ(st.month, c.month);
    EXPECT_EQ(st.day, c.day);
    EXPECT_EQ(st.hour, c.hour);
    EXPECT_EQ(st.minute, c.minute);
    EXPECT_EQ(st.second, c.second);
    EXPECT_EQ(st.milliseconds, c.milliseconds);
    EXPECT_EQ(st.dayOfWeek, c.dayOfWeek);
}

TEST_P(CalendarTable, FieldsToFileTime) {
    const CalendarCase& c = GetParam();
    SystemTime st;
    st.year = c.year;
    st.month = c.month;
    st.day = c.day;
    st.hour = c.hour;
    st.minute = c.minute;
    st.second = c.second;
    st.milliseconds = c.milliseconds;
    // No row is a Saturday (6), so a conversion that read this field would miss every row.
    st.dayOfWeek = 6;  // not looked at
    // Seeded with -1, which matches no row, so a success that left t unwritten still fails.
    FileTime t = -1;
    ASSERT_TRUE(platform::SystemTimeToFileTime(st, t));
    EXPECT_EQ(t, c.time);
}

// Tick 0 is 1601-01-01; 2000-02-29 and 2100-03-01 test the leap rules, since 2000 is divisible by
// 400 and 2100 only by 100; the last row adds 19'990'000 ticks, 1.999 s, giving second 1 and 999
// ms.
INSTANTIATE_TEST_SUITE_P(
    Table, CalendarTable,
    testing::Values(CalendarCase{0, 1601, 1, 1, 0, 0, 0, 0, 1},
                    CalendarCase{116444736000000000, 1970, 1, 1, 0, 0, 0, 0, 4},
                    CalendarCase{137903903990000000, 2037, 12, 31, 23, 59, 59, 0, 4},
                    CalendarCase{125962992000000000, 2000, 2, 29, 12, 0, 0, 0, 2},
                    CalendarCase{157520160000000000, 2100, 3, 1, 0, 0, 0, 0, 1},
                    CalendarCase{119600064000000000 + 19'990'000, 1980, 1, 1, 0, 0, 1, 999, 2}));

TEST(Calendar, TicksBelowAMillisecondAreCutOff) {
    SystemTime st;
    // 19'999'999 ticks is 1.9999999 s: the part below a millisecond is dropped, not rounded up to
    // 2.000 s.
    ASSERT_TRUE(platform::FileTimeToSystemTime(119600064000000000 + 19'999'999, st));
    EXPECT_EQ(st.second, 1);
    EXPECT_EQ(st.milliseconds, 999);
}

#ifndef _WIN32
// Windows checks the arithmetic against its own conversions instead (windows_test.cpp).
TEST(Calendar, AgreesWithTheCLibraryDayByDay) {
    // Every day from 1900 to 2200 at 13:14:15, against timegm/gmtime_r.
    for (std::int64_t days = -25'567; days < 84'000; ++days) {
        // days counts from 1970-01-01, so -25'567 is 1900-01-01 (70 × 365 days plus 17 leap days);
        // the time of day is fixed and checked through hour.
        const std::int64_t unix = days * 86'400 + 13 * 3600 + 14 * 60 + 15;
        const time_t tt = static_cast<time_t>(unix);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
        SystemTime st;
        ASSERT_TRUE(platform::FileTimeToSystemTime(platform::FileTimeFromUnix(unix), st));
        ASSERT_EQ(st.year, tm.tm_year + 1900) << unix;
        ASSERT_EQ(st.month, tm.tm_mon + 1) << unix;
        ASSERT_EQ(st.day, tm.tm_mday) << unix;
        ASSERT_EQ(st.dayOfWeek, tm.tm_wday) << unix;
        ASSERT_EQ(st.hour, 13);
        FileTime back = 0;
        ASSERT_TRUE(platform::SystemTimeToFileTime(st, back));
        // Back from fields to ticks and then to Unix seconds, the time must land on the same
        // second again.
        ASSERT_EQ(platform::UnixSecondsFromFileTime(back), unix);
    }
}
#endif

TEST(Calendar, RejectsFieldsThatAreNoTime) {
    // Builds 2000-06-15, applies one change, and reports whether SystemTimeToFileTime accepts the
    // result; the unchanged date is accepted, so each false comes from the change alone.
    const auto valid = [](auto change) {
        SystemTime st;
        st.year = 2000;
        st.month = 6;
        st.day = 15;
        change(st);
        FileTime t = 0;
        return platform::SystemTimeToFileTime(st, t);
    };
    EXPECT_TRUE(valid([](SystemTime&) {}));
    // 1600 lies before tick 0.
    EXPECT_FALSE(valid([](SystemTime& s) { s.year = 1600; }));
    EXPECT_FALSE(valid([](SystemTime& s) { s.month = 0; }));
    EXPECT_FALSE(valid([](SystemTime& s) { s.month = 13; }));
    EXPECT_FALSE(valid([](SystemTime& s) { s.day = 0; }));
    EXPECT_FALSE(valid([](SystemTime& s) { s.day = 31; }));  // June has 30
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 is divisible
    // by 400 and has one; the commas assign all three fields in one statement.
    EXPECT_FALSE(valid([](SystemTime& s) { s.year = 1900, s.month = 2, s.day = 29; }));
    EXPECT_TRUE(valid([](SystemTime& s) { s.year = 2000, s.month = 2, s.day = 29; }));
    EXPECT_FALSE(valid([](SystemTime& s) { s.hour = 24; }));
    EXPECT_FALSE(valid([](SystemTime& s) { s.minute = 60; }));
    EXPECT_FALSE(valid([](SystemTime& s) { s.second = 60; }));
    EXPECT_FALSE(valid([](SystemTime& s) { s.milliseconds = 1000; }));
    EXPECT_FALSE(valid([](SystemTime& s) { s.hour = -1; }));

    SystemTime st;
    // Negative ticks fall before 1601 and have no calendar fields.
    EXPECT_FALSE(platform::FileTimeToSystemTime(-1, st));
}

TEST(UnixTime, ConvertsAndRoundsDown) {
    // Nanoseconds become ticks by dividing by 100 and dropping the rest: 1 s and 234'567'899 ns
    // give 10'000'000 + 2'345'678 ticks above 116444736000000000.
    EXPECT_EQ(platform::FileTimeFromUnix(0), 116444736000000000);
    EXPECT_EQ(platform::FileTimeFromUnix(1, 234'567'899), 116444736012345678);
    EXPECT_EQ(platform::UnixSecondsFromFileTime(116444736012345678), 1);
    // Half a second before 1970 is in second -1, not 0.
    EXPECT_EQ(platform::UnixSecondsFromFileTime(platform::FileTimeFromUnix(-1, 500'000'000)), -1);
    // Division rounds toward minus infinity: 5'000'000 ticks before 1970 gives -1 where truncation
    // would give 0, and tick 0 is exactly 11'644'473'600 s before 1970.
    EXPECT_EQ(platform::UnixSecondsFromFileTime(0), -11644473600);
}

// A DOS date word holds years since 1980 in bits 15-9, the month in bits 8-5 and the day in bits
// 4-0; the time word holds the hour in 15-11, the minute in 10-5 and the seconds halved in 4-0.
struct DosCase {
    std::uint16_t date;
    std::uint16_t time;
    bool valid;
    FileTime expected;  // when valid
    const char* what;
};

std::ostream& operator<<(std::ostream& os, const DosCase& c) {
    return os << c.what;
}

class DosTable : public testing::TestWithParam<DosCase> {};

TEST_P(DosTable, ToFileTime) {
    const DosCase& c = GetParam();
    FileTime t = 0;
    // Valid rows also go back to DOS words and must give the same two words.
    ASSERT_EQ(platform::DosDateTimeToFileTime(c.date, c.time, t), c.valid);
    if (c.valid) {
        EXPECT_EQ(t, c.expected);
        std::uint16_t date = 0;
        std::uint16_t time = 0;
        ASSERT_TRUE(platform::FileTimeToDosDateTime(t, date, time));
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
}

// Ticks per second.
constexpr FileTime kSecond = 10'000'000;

// 0x285D is 20 years (2000), month 2, day 29; 0x63C5 is hour 12, minute 30 and 5 two-second units,
// so 10 s; 0x001E stores 30 units, 60 s, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DosTable,
    testing::Values(DosCase{0x0021, 0x0000, true, 119600064000000000, "1980-01-01 first"},
                    DosCase{0xFF9F, 0xBF7D, true, 159992927980000000, "2107-12-31 23:59:58"},
                    DosCase{0x285D, 0x63C5, true, 125962992000000000 + (30 * 60 + 10) * kSecond,
                            "2000-02-29 12:30:10"},
                    DosCase{0x0000, 0x0000, false, 0, "all zero"},
                    DosCase{0x0001, 0x0000, false, 0, "month 0"},
                    DosCase{0x01A1, 0x0000, false, 0, "month 13"},
                    DosCase{0x0020, 0x0000, false, 0, "day 0"},
                    DosCase{0x025D, 0x0000, false, 0, "1981-02-29"},
                    DosCase{0x285E, 0x0000, false, 0, "2000-02-30"},
                    DosCase{0x009F, 0x0000, false, 0, "1980-04-31"},
                    DosCase{0x0021, 0xC000, false, 0, "hour 24"},
                    DosCase{0x0021, 0x0780, false, 0, "minute 60"},
                    DosCase{0x0021, 0x001E, false, 0, "second 60"}));

TEST(Dos, OddSecondsAreHalvedDown) {
    FileTime t = 0;
    // 12:30:10 plus 1.9999999 s is 12:30:11.9999999; halving 11 s down gives 5 units again, so the
    // words match those for 12:30:10.
    ASSERT_TRUE(platform::DosDateTimeToFileTime(0x285D, 0x63C5, t));
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    ASSERT_TRUE(platform::FileTimeToDosDateTime(t + kSecond + 9'999'999, date, time));
    EXPECT_EQ(date, 0x285D);
    EXPECT_EQ(time, 0x63C5);
}

TEST(Dos, OutsideTheDosYearsFails) {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    // One tick before 1980-01-01 has no DOS date, while 1980-01-01 itself has one.
    EXPECT_FALSE(platform::FileTimeToDosDateTime(119600064000000000 - 1, date, time));
    EXPECT_TRUE(platform::FileTimeToDosDateTime(119600064000000000, date, time));
    // 2108-01-01 00:00:00
    EXPECT_FALSE(platform::FileTimeToDosDateTime(159992927980000000 + 2 * kSecond, date, time));
    // Negative ticks fail too.
    EXPECT_FALSE(platform::FileTimeToDosDateTime(-5, date, time));
}

#ifndef _WIN32
// The POSIX clock follows TZ; the Windows clock follows the system's time zone, and
// windows_test.cpp checks it against that.
TEST(Clock, LocalTimeIsSystemTimeShiftedByTheZone) {
    const FileTime utc = platform::CurrentSystemTime();
    const FileTime local = platform::CurrentLocalTime();
    const time_t now = static_cast<time_t>(platform::UnixSecondsFromFileTime(utc));
    std::tm tm{};
    ASSERT_NE(localtime_r(&now, &tm), nullptr);
    // tm_gmtoff is this moment's offset east of UTC in seconds, so local time should be UTC plus
    // that offset in ticks.
    const FileTime offset = static_cast<FileTime>(tm.tm_gmtoff) * kSecond;
    // The two readings are a moment apart.
    EXPECT_NEAR(static_cast<double>(local - utc - offset), 0.0, 5.0 * kSecond);
}

TEST(Clock, LocalTimeFollowsTheTimeZone) {
    const char* old = std::getenv("TZ");
    // Copies the value, because setenv may replace the string old points to.
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC-3", 1);  // POSIX sign: three hours east of UTC
    // tzset makes the C library take up the new TZ.
    tzset();
    const FileTime diff = platform::CurrentLocalTime() - platform::CurrentSystemTime();
    // TZ is put back before the check, so a failing check does not leave the zone changed for
    // later tests.
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    // Three hours of ticks, with 5 s allowed between the two readings.
    EXPECT_NEAR(static_cast<double>(diff), 3.0 * 3600 * kSecond, 5.0 * kSecond);
}
#endif

}  // namespace
