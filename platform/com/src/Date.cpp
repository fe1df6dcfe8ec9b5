/*
 * Converts between calendar parts and automation dates, whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. Before day 0 the fraction is subtracted, so it
 * is read back by its size without its sign. Both directions use the Gregorian day count and
 * accept years 100 to 9999. The SYSTEMTIME functions at the end build on them and work in whole
 * seconds.
 */
#include "kvo/com/Date.h"

#include <cmath>

namespace kvo::com {

namespace {
constexpr long kEpochOffset = 25569;  // 1899-12-30 to 1970-01-01
constexpr std::int64_t kMsPerDay = 86'400'000;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}
}  // namespace

// Civil-calendar day counts after the well-known era algorithm: days are
// counted in 400-year eras of 146097 days starting on 0000-03-01.
long DaysFromCivil(int year, int month, int day) {
  // The year starts in March here, which puts the leap day last. For 1900-01-01: y 1899, era 4,
  // yoe 299, doy 306, doe 109513, and 584388 + 109513 - 719468 + 25569 = 2.
  const int y = year - (month <= 2 ? 1 : 0);
  // Rounds down for negative years too, so yoe stays within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * static_cast<unsigned>(month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468 + kEpochOffset;
}

void CivilFromDays(long days, int* year, int* month, int* day) {
  const long z = days - kEpochOffset + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0, so 10 and 11 are January and February of the next calendar
  // year.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

std::optional<DATE> DateFromParts(int year, int month, int day, int hour, int minute, int second,
                                  int millisecond) {
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999) {
    return std::nullopt;
  }
  // Day -1 at 06:00 becomes -1 - 0.25 = -1.25.
  const long days = DaysFromCivil(year, month, day);
  const double time =
      static_cast<double>(((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + millisecond) / kMsPerDay;
  // Before day 0 the day counts backwards but the time still runs forwards.
  return days >= 0 ? days + time : days - time;
}

std::optional<SYSTEMTIME> PartsFromDate(DATE date) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(date >= kMinDate && date <= kMaxDate)) return std::nullopt;
  long days = static_cast<long>(std::trunc(date));
  std::int64_t ms = std::llround(std::fabs(date - static_cast<double>(days)) * kMsPerDay);
  if (ms >= kMsPerDay) {  // rounding reached the next midnight
    ms -= kMsPerDay;
    ++days;
  }
  SYSTEMTIME st;
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  if (y < 100 || y > 9999) return std::nullopt;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  // A negative remainder keeps its sign, so 7 is added: day -1 gives (-1 + 7 + 6) % 7 = 5, a
  // Friday.
  st.wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 6) % 7);  // day 0 was a Saturday
  st.wHour = static_cast<WORD>(ms / 3'600'000);
  st.wMinute = static_cast<WORD>(ms / 60'000 % 60);
  st.wSecond = static_cast<WORD>(ms / 1000 % 60);
  st.wMilliseconds = static_cast<WORD>(ms % 1000);
  return st;
}

}  // namespace kvo::com

BOOL SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date) {
  if (!st || !date) return FALSE;
  // The milliseconds are passed as 0, so those of st are dropped, not rounded.
  auto d = kvo::com::DateFromParts(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond, 0);
  if (!d) return FALSE;
  *date = *d;
  return TRUE;
}

BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* st) {
  if (!st) return FALSE;
  auto parts = kvo::com::PartsFromDate(date);
  if (!parts) return FALSE;
  if (parts->wMilliseconds != 0) {
    // Whole seconds, rounded to the nearest, as the automation function does.
    const bool up = parts->wMilliseconds >= 500;
    // PartsFromDate did not carry into the next day here, since a carry leaves 0 milliseconds, so
    // the truncated date is still the day of these parts.
    long days = static_cast<long>(std::trunc(date));
    std::int64_t secs = (((parts->wHour * 60) + parts->wMinute) * 60 + parts->wSecond) + (up ? 1 : 0);
    if (secs >= 86400) {
      secs -= 86400;
      ++days;
    }
    const double rounded = days >= 0 ? days + secs / 86400.0 : days - secs / 86400.0;
    parts = kvo::com::PartsFromDate(rounded);
    if (!parts) return FALSE;
    parts->wMilliseconds = 0;
  }
  *st = *parts;
  return TRUE;
}
