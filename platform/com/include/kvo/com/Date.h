#pragma once
// Automation dates: days since 1899-12-30 00:00, the fraction being the time
// of day. Before that day the integer part counts backwards while the
// fraction still counts forwards in the day: -1.25 is 1899-12-29 06:00.

#include <optional>

#include "kvo/com/Types.h"

struct SYSTEMTIME {
  WORD wYear = 0;
  WORD wMonth = 0;      // 1..12
  WORD wDayOfWeek = 0;  // 0 Sunday .. 6 Saturday
  WORD wDay = 0;        // 1..31
  WORD wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
};

// Like the automation functions of the same names: whole seconds (the
// milliseconds are ignored going in and rounded to the nearest second going
// out). Years 100 to 9999. Return FALSE for out-of-range input.
BOOL SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date);
BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* st);

namespace kvo::com {

inline constexpr DATE kMinDate = -657434.0;           // 0100-01-01
inline constexpr DATE kMaxDate = 2958465.99999999;    // 9999-12-31 23:59:59.999

// Exact to the millisecond, both ways (time pickers with a milliseconds
// field). Empty when out of range or not a valid calendar date.
std::optional<DATE> DateFromParts(int year, int month, int day, int hour = 0, int minute = 0,
                                  int second = 0, int millisecond = 0);
std::optional<SYSTEMTIME> PartsFromDate(DATE date);

// Days since 1899-12-30 of a calendar day (proleptic Gregorian), and back.
long DaysFromCivil(int year, int month, int day);
void CivilFromDays(long days, int* year, int* month, int* day);

}  // namespace kvo::com
