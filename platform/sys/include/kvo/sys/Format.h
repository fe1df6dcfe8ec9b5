#pragma once
// The one formatter for the programs' printf-style texts, and the date
// and time texts.
//
// Format takes its format from the program's own string tables, never from
// a user or a file: texts from outside go in as %s arguments. It knows
// %d %i %u %x %X %o %c %s %f %e %g and %%, with flags (- 0 + space #),
// width, precision and the length letters h l ll I64 (ignored: the argument
// carries its type). It cannot crash on a wrong argument: a missing one
// prints nothing, a number for %s prints in decimal, a text for %d prints
// as it stands.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kvo/sys/Clock.h"

namespace kvo::sys {

class FormatArg {
 public:
  enum class Kind { None, Signed, Unsigned, Double, Text };
  FormatArg() = default;
  FormatArg(int v) : kind_(Kind::Signed), i_(v) {}
  FormatArg(long v) : kind_(Kind::Signed), i_(v) {}
  FormatArg(long long v) : kind_(Kind::Signed), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(short v) : kind_(Kind::Signed), i_(v) {}
  FormatArg(unsigned short v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(char v) : kind_(Kind::Signed), i_(static_cast<unsigned char>(v)) {}
  FormatArg(double v) : kind_(Kind::Double), d_(v) {}
  FormatArg(const char* s) : kind_(Kind::Text), s_(s ? s : "") {}
  FormatArg(std::string_view s) : kind_(Kind::Text), s_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::Text), s_(s) {}

  Kind kind() const { return kind_; }
  long long AsSigned() const;
  unsigned long long AsUnsigned(bool thirtyTwoBit) const;
  double AsDouble() const;
  std::string AsText() const;

 private:
  Kind kind_ = Kind::None;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double d_ = 0;
  std::string_view s_;
};

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return FormatArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// Date and time texts with fixed Danish names and formats (no process
// locale): %d %m %Y %y %H %M %S %j %a %A %b %B %p %x (dd-mm-yyyy)
// %X (hh:mm:ss) %c and %%; '#' after % drops leading zeros.
std::string FormatTime(std::string_view format, const LocalTime& t);

}  // namespace kvo::sys
