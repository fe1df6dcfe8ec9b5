/*
 * Builds texts from printf-style formats with typed arguments, and date texts with fixed Danish
 * names. FormatArgs parses each conversion itself and takes arguments from left to right. Numbers
 * go to snprintf under a rebuilt specification that matches the type passed, whatever the format
 * said; texts and characters are cut and padded here. FormatTime walks its format separately and
 * calls itself for the composite forms.
 */
#include "kvo/sys/Format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kvo/sys/Text.h"

namespace kvo::sys {

// ---- FormatArg -------------------------------------------------------------

long long FormatArg::AsSigned() const {
  // A double loses its fraction (3.9 gives 3); a text or an absent argument gives 0.
  switch (kind_) {
    case Kind::Signed: return i_;
    case Kind::Unsigned: return static_cast<long long>(u_);
    case Kind::Double: return static_cast<long long>(d_);
    default: return 0;
  }
}

// Negative values wrap as in two's complement. The mask keeps the low 32 bits, so -1 gives
// 4294967295 instead of the 64-bit maximum.
unsigned long long FormatArg::AsUnsigned(bool thirtyTwoBit) const {
  unsigned long long v = kind_ == Kind::Unsigned ? u_ : static_cast<unsigned long long>(AsSigned());
  return thirtyTwoBit ? (v & 0xFFFFFFFFull) : v;
}

double FormatArg::AsDouble() const {
  switch (kind_) {
    case Kind::Double: return d_;
    case Kind::Signed: return static_cast<double>(i_);
    case Kind::Unsigned: return static_cast<double>(u_);
    default: return 0;
  }
}

// Doubles come out with six decimals, 2.5 as 2.500000. A char is stored as a number, so 'A' gives
// 65 here.
std::string FormatArg::AsText() const {
  switch (kind_) {
    case Kind::Text: return std::string(s_);
    case Kind::Signed: return std::to_string(i_);
    case Kind::Unsigned: return std::to_string(u_);
    case Kind::Double: return std::to_string(d_);
    default: return {};
  }
}

// ---- Format -------------------------------------------------------------------

namespace {

// Generous, but a runaway width in a format cannot exhaust memory.
constexpr int kMaxWidth = 4096;

// Width counts bytes. A text already as long is returned whole, and so is one with width -1, which
// means no width was given.
std::string Pad(std::string text, int width, bool left) {
  if (width > static_cast<int>(text.size())) {
    std::string fill(static_cast<std::size_t>(width) - text.size(), ' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

}  // namespace

std::string FormatArgs(std::string_view f, std::span<const FormatArg> args) {
  std::string out;
  std::size_t next = 0;
  // Static because take returns a reference to it once the arguments run out.
  static const FormatArg kNone;
  auto take = [&]() -> const FormatArg& { return next < args.size() ? args[next++] : kNone; };

  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    // The start is kept so that an unknown or unfinished conversion can be copied out as written.
    const std::size_t start = i++;
    if (i >= f.size()) {
      out += '%';
      break;
    }
    if (f[i] == '%') {
      out += '%';
      continue;
    }
    // strchr also finds the terminator of its list, hence the separate test for a null byte in the
    // format.
    std::string flags;
    while (i < f.size() && std::strchr("-+ #0", f[i]) && f[i] != '\0') flags += f[i++];
    int width = -1;
    // A width given as * uses up an argument before the value does. A negative one means
    // left-justified: -8 acts as flag - with width 8.
    if (i < f.size() && f[i] == '*') {
      long long w = take().AsSigned();
      if (w < 0) {
        flags += '-';
        w = -w;
      }
      width = static_cast<int>(std::min<long long>(w, kMaxWidth));
      ++i;
    } else {
      // The cap is applied after each digit, so a long run of digits cannot overflow the int:
      // 99999 ends as 4096.
      for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) width = std::min((width < 0 ? 0 : width) * 10 + (f[i] - '0'), kMaxWidth);
    }
    int precision = -1;
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A point without digits means precision 0, so %.s prints an empty text.
      precision = 0;
      if (i < f.size() && f[i] == '*') {
        // A negative precision argument becomes 0.
        precision = static_cast<int>(std::clamp<long long>(take().AsSigned(), 0, kMaxWidth));
        ++i;
      } else {
        for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) precision = std::min(precision * 10 + (f[i] - '0'), kMaxWidth);
      }
    }
    // Set by I64 and ll alone. Integers under other length letters, a single l included, are cut
    // to 32 bits below; h does not shorten them further.
    bool wide = false;
    while (i < f.size()) {
      if (f.substr(i, 3) == "I64") {
        wide = true;
        i += 3;
      } else if (f.substr(i, 3) == "I32") {
        i += 3;
      } else if (f[i] == 'l' && i + 1 < f.size() && f[i + 1] == 'l') {
        wide = true;
        i += 2;
      } else if (std::strchr("hlLjzt", f[i]) && f[i] != '\0') {
        ++i;
      } else {
        break;
      }
    }
    // The format ended inside a conversion: "%5" at the end is printed as it stands.
    if (i >= f.size()) {
      out.append(f.substr(start));
      break;
    }
    const char conv = f[i];
    // A conversion without an argument prints nothing.
    if (std::strchr("diuxXocsSfFeEgG", conv) && conv != '\0' && next >= args.size()) continue;
    const bool left = flags.find('-') != std::string::npos;
    // Rebuilt from the parsed parts, with the limits applied and any * already replaced by its
    // number, so snprintf looks for no argument beyond the value.
    std::string head = "%" + flags;
    if (width >= 0) head += std::to_string(width);
    if (precision >= 0) head += "." + std::to_string(precision);
    // The 400 spare bytes cover the longest %f: the largest double has 309 digits before the
    // point. Width and precision are added on top.
    std::vector<char> buf(static_cast<std::size_t>(std::max(width, 0) + std::max(precision, 0) + 400));
    switch (conv) {
      case 'd':
      case 'i': {
        const FormatArg& a = take();
        // A text is padded to the width; precision and zero filling do not apply to it.
        if (a.kind() == FormatArg::Kind::Text) {
          out += Pad(a.AsText(), width, left);
          break;
        }
        long long v = a.AsSigned();
        // Keeps the low 32 bits as a signed number: 4294967295 prints as -1 under %d.
        if (!wide) v = static_cast<int>(v);
        std::string s = head;
        std::erase(s, '#');   // '#' means nothing for decimal numbers
        // The length is fixed to ll because the value passed is a long long: "%5d" becomes
        // "%5lld".
        std::snprintf(buf.data(), buf.size(), (s + "lld").c_str(), v);
        out += buf.data();
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        const FormatArg& a = take();
        if (a.kind() == FormatArg::Kind::Text) {
          out += Pad(a.AsText(), width, left);
          break;
        }
        std::string s = head;
        // For x, X and o the # stays, since there it asks for the base prefix.
        if (conv == 'u') std::erase(s, '#');
        std::snprintf(buf.data(), buf.size(), (s + "ll" + conv).c_str(), a.AsUnsigned(!wide));
        out += buf.data();
        break;
      }
      case 'c': {
        const FormatArg& a = take();
        // A text gives its first byte, or nothing when empty. A number gives the character of its
        // low byte, 65 an A; going through a string lets a zero byte reach the output too.
        std::string text = a.kind() == FormatArg::Kind::Text ? a.AsText().substr(0, 1)
                                                              : std::string(1, static_cast<char>(a.AsSigned()));
        out += Pad(text, width, left);
        break;
      }
      case 's':
      case 'S': {
        std::string text = take().AsText();
        // Cut first, then padded: %5.2s of "abc" gives three spaces and "ab".
        if (precision >= 0 && static_cast<std::size_t>(precision) < text.size()) text.resize(static_cast<std::size_t>(precision));
        out += Pad(text, width, left);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        // Integer arguments are converted first, so %.1f of 3 prints one decimal; a text counts as
        // 0.
        std::snprintf(buf.data(), buf.size(), (head + conv).c_str(), take().AsDouble());
        out += buf.data();
        break;
      }
      // The unknown letter takes no argument, so the next known conversion gets the one that was
      // due.
      default:
        // Not a conversion this formatter knows (%n among them): the text
        // stays as it is written.
        out.append(f.substr(start, i - start + 1));
        break;
    }
  }
  return out;
}

// ---- FormatTime ---------------------------------------------------------------

namespace {

// Indexed by Weekday, Sunday first. The day names hold letters outside ASCII and pass through
// Utf8ToAnsi on output; the month names are plain ASCII and are appended directly.
const char* const kDays[] = {"søndag", "mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag"};
const char* const kDaysShort[] = {"sø", "ma", "ti", "on", "to", "fr", "lø"};
const char* const kMonths[] = {"januar", "februar", "marts",     "april",   "maj",      "juni",
                               "juli",   "august",  "september", "oktober", "november", "december"};
const char* const kMonthsShort[] = {"jan", "feb", "mar", "apr", "maj", "jun", "jul", "aug", "sep", "okt", "nov", "dec"};

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Counts from 1. The table holds the days before each month of a common year, and the leap day is
// added from March on: 1 March 2024 is 59 + 1 + 1 = 61.
int DayOfYear(const LocalTime& t) {
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int m = std::clamp(t.month, 1, 12);
  return kBefore[m - 1] + t.day + (m > 2 && Leap(t.year) ? 1 : 0);
}

// 0 Sunday .. 6 Saturday, from the date itself.
int Weekday(const LocalTime& t) {
  int y = t.year, m = t.month, d = t.day;
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, as their year's leap day is still to come. 1
  // January 1970 sums to 1969 + 492 - 19 + 4 + 0 + 1 = 2447, which leaves 4, a Thursday.
  if (m < 3) y -= 1;
  int w = (y + y / 4 - y / 100 + y / 400 + kOffsets[std::clamp(m, 1, 12) - 1] + d) % 7;
  return w < 0 ? w + 7 : w;
}

// Digits is a minimum: 7 with two digits gives "07", or "7" when zeros are dropped, and longer
// numbers are not cut.
std::string Number(int v, int digits, bool dropZeros) {
  std::string s = std::to_string(v);
  if (!dropZeros && static_cast<int>(s.size()) < digits) s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
  return s;
}

}  // namespace

std::string FormatTime(std::string_view f, const LocalTime& t) {
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    // A % at the very end has no letter after it and is printed as it is.
    if (f[i] != '%' || i + 1 >= f.size()) {
      out += f[i];
      continue;
    }
    bool dropZeros = false;
    ++i;
    if (f[i] == '#' && i + 1 < f.size()) {
      dropZeros = true;
      ++i;
    }
    // Keeps the index inside the name tables; %m still prints the month as given.
    const int month = std::clamp(t.month, 1, 12);
    switch (f[i]) {
      case 'd': out += Number(t.day, 2, dropZeros); break;
      case 'm': out += Number(t.month, 2, dropZeros); break;
      case 'Y': out += Number(t.year, 4, dropZeros); break;
      case 'y': out += Number(t.year % 100, 2, dropZeros); break;
      case 'H': out += Number(t.hour, 2, dropZeros); break;
      // Twelve-hour clock: hours 0 and 12 both give 12, and 13 gives 1.
      case 'I': out += Number(t.hour % 12 == 0 ? 12 : t.hour % 12, 2, dropZeros); break;
      case 'M': out += Number(t.minute, 2, dropZeros); break;
      case 'S': out += Number(t.second, 2, dropZeros); break;
      case 'j': out += Number(DayOfYear(t), 3, dropZeros); break;
      // The weekday is worked out from the date; the dayOfWeek field of the time is not consulted.
      case 'a': out += kvo::sys::Utf8ToAnsi(kDaysShort[Weekday(t)]); break;
      case 'A': out += kvo::sys::Utf8ToAnsi(kDays[Weekday(t)]); break;
      case 'b': out += kMonthsShort[month - 1]; break;
      case 'B': out += kMonths[month - 1]; break;
      case 'p': break;   // Danish has no AM/PM designator
      // The composite forms keep their leading zeros even after #, which is not passed on.
      case 'x': out += FormatTime("%d-%m-%Y", t); break;
      case 'X': out += FormatTime("%H:%M:%S", t); break;
      case 'c': out += FormatTime("%d-%m-%Y %H:%M:%S", t); break;
      case '%': out += '%'; break;
      // An unknown letter is printed with its %, but a # between them is lost.
      default:
        out += '%';
        out += f[i];
        break;
    }
  }
  return out;
}

}  // namespace kvo::sys
