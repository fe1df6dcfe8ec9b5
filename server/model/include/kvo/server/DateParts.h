#pragma once
// The calendar parts of an automation date, as the pickers and the Danish
// formats take them.

#include <optional>

#include "kvo/com/Types.h"
#include "kvo/sys/Clock.h"

namespace kvo::server {

// Empty when the date is out of range.
std::optional<kvo::sys::LocalTime> LocalTimeOfDate(DATE date);

}  // namespace kvo::server
