#include "platform/WinApi.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <random>

namespace {

FILETIME Ft(quint64 v)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

}  // namespace

TEST(FileTime, KnownDates)
{
    struct Case {
        quint64 ticks;
        int y, mo, d, h, mi, s, ms, dow;
    };
    const Case cases[] = {
        {0ULL, 1601, 1, 1, 0, 0, 0, 0, 1},
        {116444736000000000ULL, 1970, 1, 1, 0, 0, 0, 0, 4},
        {119600064000000000ULL, 1980, 1, 1, 0, 0, 0, 0, 2},
        {125963423999990000ULL, 2000, 2, 29, 23, 59, 59, 999, 2},
        {131964195090000000ULL, 2019, 3, 7, 8, 5, 9, 0, 4},
        {137919572480000000ULL, 2038, 1, 19, 3, 14, 8, 0, 2},
        {0x7FFFFFFFFFFFFFFFULL, 30828, 9, 14, 2, 48, 5, 477, -1},
    };
    for (const Case& c : cases) {
        const FILETIME ft = Ft(c.ticks);
        SYSTEMTIME st;
        SetLastError(5);
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(st.wYear, c.y) << c.ticks;
        EXPECT_EQ(st.wMonth, c.mo) << c.ticks;
        EXPECT_EQ(st.wDay, c.d) << c.ticks;
        EXPECT_EQ(st.wHour, c.h) << c.ticks;
        EXPECT_EQ(st.wMinute, c.mi) << c.ticks;
        EXPECT_EQ(st.wSecond, c.s) << c.ticks;
        EXPECT_EQ(st.wMilliseconds, c.ms) << c.ticks;
        if (c.dow >= 0) {
            EXPECT_EQ(st.wDayOfWeek, c.dow) << c.ticks;
        }
    }
}

TEST(FileTime, TopBitSetIsRefused)
{
    for (quint64 v : {0x8000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}) {
        const FILETIME ft = Ft(v);
        SYSTEMTIME st;
        EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
}

// Across the whole legal range the fields agree with Qt's own calendar.
TEST(FileTime, AgreesWithQtCalendar)
{
    std::mt19937_64 rng(20261214);
    const qint64 kEpochShiftMs = 11644473600000LL;  // 1601-01-01 to 1970-01-01
    for (int i = 0; i < 3000; ++i) {
        const quint64 ticks = rng() >> 1;
        const FILETIME ft = Ft(ticks);
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        const QDateTime qt = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(ticks / 10000) - kEpochShiftMs, Qt::UTC);
        ASSERT_EQ(st.wYear, qt.date().year()) << ticks;
        ASSERT_EQ(st.wMonth, qt.date().month()) << ticks;
        ASSERT_EQ(st.wDay, qt.date().day()) << ticks;
        ASSERT_EQ(st.wDayOfWeek, qt.date().dayOfWeek() % 7) << ticks;
        ASSERT_EQ(st.wHour, qt.time().hour()) << ticks;
        ASSERT_EQ(st.wMinute, qt.time().minute()) << ticks;
        ASSERT_EQ(st.wSecond, qt.time().second()) << ticks;
        ASSERT_EQ(st.wMilliseconds, qt.time().msec()) << ticks;
    }
}
