#pragma once
// Automation dates as the local calendar time the pickers and the
// formatted texts of the controller and simulation commands take.

#include "kvo/com/Types.h"
#include "kvo/server/DateParts.h"
#include "kvo/sys/Clock.h"

namespace kvo::server {

// The date's calendar parts to the second; a date out of range gives the
// default time.
inline kvo::sys::LocalTime LocalTimeOf(DATE date) {
  kvo::sys::LocalTime t = LocalTimeOfDate(date).value_or(kvo::sys::LocalTime{});
  t.millisecond = 0;
  return t;
}

}  // namespace kvo::server
