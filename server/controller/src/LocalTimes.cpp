/*
 * Turns an automation date into calendar fields, one by one; a date that yields no parts leaves
 * the default time unchanged.
 */
#include "LocalTimes.h"

#include "kvo/com/Date.h"

namespace kvo::server {

kvo::sys::LocalTime LocalTimeOf(DATE date) {
  kvo::sys::LocalTime t;
  if (const auto parts = kvo::com::PartsFromDate(date)) {
    t.year = parts->wYear;
    t.month = parts->wMonth;
    t.day = parts->wDay;
    t.hour = parts->wHour;
    t.minute = parts->wMinute;
    t.second = parts->wSecond;
    t.dayOfWeek = parts->wDayOfWeek;
  }
  return t;
}

}  // namespace kvo::server
