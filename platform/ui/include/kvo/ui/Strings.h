#pragma once
// The formatter of the programs' texts, as the user-interface layer's
// users have always named it; it lives in the system layer so that
// libraries without a user interface format their texts the same way.

#include "kvo/sys/Format.h"

namespace kvo::ui {
using kvo::sys::Format;
using kvo::sys::FormatArg;
using kvo::sys::FormatArgs;
using kvo::sys::FormatTime;
}  // namespace kvo::ui
