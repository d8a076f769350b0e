// FILETIME (100 ns since 1601-01-01 UTC) to calendar fields, by arithmetic alone.
#include "platform/WinApi.h"

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Moves the origin to 0000-03-01 so each year ends with its leap day; 719468 days separate
    // that day from 1970-01-01.
    z += 719468;
    // Floor division into 400-year eras of 146097 days, so a day before the origin falls in era -1
    // rather than 0.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February, which the next line
    // counts in the following year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += (m <= 2);
}

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* st)
{
    if (!fileTime || !st) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (ticks >= 0x8000000000000000ULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Truncates to whole milliseconds; the ticks below one millisecond are dropped.
    const std::uint64_t totalMs = ticks / 10000;
    const std::uint64_t totalSec = totalMs / 1000;
    const std::int64_t days1601 = static_cast<std::int64_t>(totalSec / 86400);
    const std::uint64_t secOfDay = totalSec % 86400;
    // 1601-01-01 is 134774 days before 1970-01-01.
    const std::int64_t days1970 = days1601 - 134774;
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days1970, y, m, d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // 1601-01-01 was a Monday.
    st->wDayOfWeek = static_cast<WORD>((days1601 + 1) % 7);
    st->wHour = static_cast<WORD>(secOfDay / 3600);
    st->wMinute = static_cast<WORD>((secOfDay / 60) % 60);
    st->wSecond = static_cast<WORD>(secOfDay % 60);
    st->wMilliseconds = static_cast<WORD>(totalMs % 1000);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
