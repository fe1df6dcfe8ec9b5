// Attribute descriptors: declarations, number texts, the reading of one
// attribute list, and the attributes the element base binds.

#include "kvo/server/XmlDescriptor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "kvo/com/Bstr.h"
#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/Basic.h"
#include "kvo/server/FieldString.h"
#include "kvo/sys/Text.h"

namespace kvo::server {

// --- declarations -------------------------------------------------------------

int CXmlElementDesc::Append(CXmlAttrDesc attr) {
  attrs_.push_back(std::move(attr));
  // Callers get an index and not a pointer, because a later declaration may move the stored
  // attributes.
  return static_cast<int>(attrs_.size()) - 1;
}

int CXmlElementDesc::DeclareNumber(std::string name, XmlAttrType type, XmlValueKind kind, bool required,
                                   CXmlAttrDesc::NumberGetter get, CXmlAttrDesc::Setter set) {
  CXmlAttrDesc a;
  a.name = std::move(name);
  a.attrType = type;
  a.valueKind = kind;
  // Neither of these kinds is touched by TakeDefaults, which handles literal defaults alone.
  a.defaultKind = required ? XmlDefaultKind::Required : XmlDefaultKind::Implied;
  a.getNumber = get;
  a.set = set;
  return Append(std::move(a));
}

int CXmlElementDesc::DeclareNumberWithDefault(std::string name, XmlAttrType type, XmlValueKind kind,
                                              bool required, LONG defaultNumber, CXmlAttrDesc::NumberGetter get,
                                              CXmlAttrDesc::Setter set) {
  CXmlAttrDesc a;
  a.name = std::move(name);
  a.attrType = type;
  a.valueKind = kind;
  a.defaultKind = required ? XmlDefaultKind::Required : XmlDefaultKind::Implied;
  // This number is what the setter receives when the attribute is absent from the list.
  a.defaultNumber = defaultNumber;
  a.getNumber = get;
  a.set = set;
  return Append(std::move(a));
}

int CXmlElementDesc::DeclareText(std::string name, CXmlAttrDesc::TextGetter get, CXmlAttrDesc::Setter set) {
  CXmlAttrDesc a;
  a.name = std::move(name);
  // A literal default is not given here; TakeDefaults reads it from an element through the getter.
  a.defaultKind = XmlDefaultKind::Literal;
  a.getText = get;
  a.set = set;
  return Append(std::move(a));
}

int CXmlElementDesc::DeclareEnumeration(std::string name, std::string enumText, CXmlAttrDesc::TextGetter get,
                                        CXmlAttrDesc::Setter set) {
  CXmlAttrDesc a;
  a.name = std::move(name);
  a.attrType = XmlAttrType::Enumeration;
  a.defaultKind = XmlDefaultKind::Literal;
  a.enumText = std::move(enumText);
  a.getText = get;
  a.set = set;
  return Append(std::move(a));
}

int CXmlElementDesc::DeclareValue(std::string name, XmlValueKind kind, CXmlAttrDesc::NumberGetter get,
                                  CXmlAttrDesc::Setter set) {
  CXmlAttrDesc a;
  a.name = std::move(name);
  a.valueKind = kind;
  a.defaultKind = XmlDefaultKind::Literal;
  a.getNumber = get;
  a.set = set;
  return Append(std::move(a));
}

int CXmlElementDesc::DeclareTextWithParam(std::string name, CXmlAttrDesc::TextGetter get, CXmlAttrDesc::Setter set,
                                          LONG param) {
  const int index = DeclareText(std::move(name), get, set);
  // The parameter lets several attributes share one getter and setter, which use it to tell the
  // parts apart.
  attrs_[static_cast<std::size_t>(index)].param = param;
  return index;
}

int CXmlElementDesc::DeclareNumberWithParam(std::string name, bool required, XmlValueKind kind,
                                            CXmlAttrDesc::NumberGetter get, CXmlAttrDesc::Setter set, LONG param) {
  const int index = DeclareNumber(std::move(name), XmlAttrType::CData, kind, required, get, set);
  attrs_[static_cast<std::size_t>(index)].param = param;
  return index;
}

// The pointer leads into the attribute list, so it must not be kept across a further declaration.
CXmlAttrDesc* CXmlElementDesc::Find(std::string_view name) {
  for (auto& a : attrs_) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

namespace {
// The values of an enumeration "(a | b | c)", in order.
std::vector<std::string_view> EnumValues(std::string_view text) {
  // The values are views into the given text, which must outlive them. "(readonly | readwrite)"
  // gives "readonly" and "readwrite"; blanks around a value and empty values are dropped.
  std::vector<std::string_view> values;
  if (!text.empty() && text.front() == '(') text.remove_prefix(1);
  if (!text.empty() && text.back() == ')') text.remove_suffix(1);
  while (!text.empty()) {
    const std::size_t bar = text.find('|');
    std::string_view v = text.substr(0, bar);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (!v.empty()) values.push_back(v);
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return values;
}
}  // namespace

// Takes the values the given element has at this moment as the literal defaults, so it should be
// in its initial condition when this is called.
void CXmlElementDesc::TakeDefaults(CBasic& element) {
  for (auto& a : attrs_) {
    if (a.defaultKind != XmlDefaultKind::Literal) continue;
    bool present = false;
    if (a.IsNumeric()) {
      if (a.getNumber) a.literalNumber = a.getNumber(element, present, a.param);
    } else if (a.getText) {
      std::string text, scratch;
      {
        // The getter may return a view into the element's own text, so the lock is held until the
        // copy is made.
        auto lock = element.DataLock();
        text = a.getText(element, present, a.param, scratch);
      }
      // A text that is itself a template is no useful default.
      if (!text.empty() && text.front() == '%') text.clear();
      // An enumeration's default must be one of its values, or no parser
      // that checks the declarations takes the document.
      if (a.attrType == XmlAttrType::Enumeration) {
        const auto values = EnumValues(a.enumText);
        // A text that was cleared above, or that the declaration does not list, is replaced with
        // the first listed value.
        if (!values.empty() && std::find(values.begin(), values.end(), text) == values.end())
          text = std::string(values.front());
      }
      a.literalText = std::move(text);
    }
  }
}

// --- reading ------------------------------------------------------------------------

namespace {
bool SameName(std::string_view name, const OLECHAR* wide, int length) {
  if (!wide || length < 0 || static_cast<std::size_t>(length) != name.size()) return false;
  for (int i = 0; i < length; ++i) {
    // The cast keeps a byte above 127 from turning negative, which would make it unequal to any
    // wide character.
    if (wide[i] != static_cast<unsigned char>(name[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}
}  // namespace

// Goes round the list once, beginning at next, and leaves next behind the match. Interned names
// are compared by address first, and by their characters when that fails.
CXmlAttrDesc* CXmlElementDesc::FindFrom(const char* name, std::size_t& next, bool interned) {
  const std::size_t n = attrs_.size();
  // With five attributes and next at 3 the order is 3, 4, 0, 1, 2. A next equal to the count, as
  // left by a match on the last attribute, starts at 0.
  for (std::size_t j = 0, k = next < n ? next : 0; j < n; ++j, k = k + 1 < n ? k + 1 : 0) {
    CXmlAttrDesc& a = attrs_[k];
    if (interned && a.internedName == name) {
      next = k + 1;
      return &a;
    }
    // A declared name holds no zero byte.
    if (SameText(a.name.c_str(), name)) {
      // Remembers the address, so that the same name is found without comparing characters next
      // time.
      if (interned) a.internedName = name;
      next = k + 1;
      return &a;
    }
  }
  return nullptr;
}

namespace {
// The length of a zero-ended text when it is all ASCII, else npos: its
// end found by the library, its bytes then tested eight at a time (the
// last eight overlapping the ones before).
std::size_t AsciiLength(const char* text) {
  // The top bit of each byte, which ASCII leaves clear.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::size_t n = std::strlen(text);
  std::uint64_t word = 0, any = 0;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&word, text + i, 8);
      any |= word;
    }
    // For 11 bytes the loop has read bytes 0 to 7 and this reads 3 to 10, so nothing beyond the
    // text is touched.
    std::memcpy(&word, text + n - 8, 8);
    any |= word;
  } else {
    // Shorter texts go byte by byte, since reading eight bytes at once could run past their end.
    for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(text[i]);
  }
  return any & kHigh ? std::string_view::npos : n;
}

// Hexadecimal digits of either case to their values; 16 for anything else.
constexpr auto kHexDigits = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& d : t) d = 16;
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<std::uint8_t>(10 + c);
  return t;
}();

// ParseXmlNumber with the value in `value`: the reader inlines it for each
// numeric attribute it meets.
bool ParseXmlNumberInto(std::string_view text, XmlValueKind kind, LONG& value) {
  if (kind == XmlValueKind::Hex) {
    // The prefix is skipped, not checked; what follows must be the digits.
    if (text.size() < 4 || text.size() > 3 + 8) return false;
    std::uint32_t v = 0;
    // "_0x1f" gives 31. At most eight digits are let through above, so the shifts lose none of
    // them.
    for (std::size_t i = 3; i < text.size(); ++i) {
      const std::uint8_t d = kHexDigits[static_cast<unsigned char>(text[i])];
      if (d > 15) return false;
      v = (v << 4) | d;
    }
    // Eight digits may set the sign: "_0xffffffff" becomes -1, just as FormatXmlNumber writes -1.
    value = static_cast<LONG>(v);
    return true;
  }
  if (text.empty()) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;  // no sign, no blanks
    v = v * 10 + (c - '0');
    // Tested after each digit, so the 64-bit sum cannot overflow however long the text is.
    if (v > 0x7FFFFFFF) return false;
  }
  value = static_cast<LONG>(v);
  return true;
}
}  // namespace

void CXmlElementDesc::TakeNumber(CXmlAttrDesc& a, std::string_view text) const {
  // A number that does not parse leaves the value the attribute has in
  // this read: its default, or what an earlier mention of it gave.
  if (LONG v = 0; ParseXmlNumberInto(text, a.valueKind, v)) {
    a.parsedNumber = v;
  } else if (a.seen != stamp_) {
    // Apply marks the attribute as seen after this call, so the first mention in a read comes here
    // and drops the value of the read before.
    a.parsedNumber = a.defaultNumber;
  }
}

// Reads the list into the descriptors first, fills in defaults for what was absent, and then hands
// the values to the element through the setters. The parsed values live in this shared
// description, so it can serve one read at a time.
HRESULT CXmlElementDesc::Apply(CBasic& element, IXmlAttributes* attributes) {
  // Attributes the list names are marked with this read's stamp; only the
  // others take their defaults, after the list.
  if (++stamp_ == 0) {
    // After the counter has wrapped, an old mark could equal a new stamp. All marks go back to 0,
    // which no read uses as its stamp.
    for (auto& a : attrs_) a.seen = 0;
    stamp_ = 1;
  }
  auto takeDefaults = [&] {
    for (auto& a : attrs_) {
      if (a.seen == stamp_) continue;
      a.parsedText = a.defaultText;
      a.parsedNumber = a.defaultNumber;
    }
  };
  int count = 0;
  if (!attributes || FAILED(attributes->GetLength(&count))) {
    // The parsed values are reset, but no setter runs, so the element stays as it was.
    takeDefaults();
    return E_FAIL;
  }
  bool failed = false;
  if (auto ansi = kvo::com::QueryAs<IXmlAttributesAnsi>(attributes)) {
    // The parser hands the named attributes in the order the writer put
    // them, the declared defaults after them in declaration order: the
    // search starts after the previous match.
    std::size_t next = 0;
    std::string number;
    const std::uint64_t serial = ansi->NameSerial();
    // Remembered addresses count for one serial. Under another the same address could belong to a
    // different name, so they are dropped. Serial 0 turns comparison by address off.
    if (serial != namesSerial_) {
      for (auto& a : attrs_) a.internedName = nullptr;
      namesSerial_ = serial;
    }
    // Names and values alternate, and a null name ends the list.
    for (const char* const* p = ansi->Pairs(); p && *p; p += 2) {
      // Nearly always the attribute after the previous match, by address.
      CXmlAttrDesc* a = serial != 0 && next < attrs_.size() && attrs_[next].internedName == p[0]
                            ? &attrs_[next++]
                            : FindFrom(p[0], next, serial != 0);
      // A name that is not declared is passed over without making the read fail.
      if (!a) continue;
      // Nearly every value is ASCII, which is its own Windows-1252: taken
      // as it stands, a number where the parser holds it.
      const char* raw = p[1];
      const std::size_t length = AsciiLength(raw);
      if (a->IsNumeric()) {
        if (length != std::string_view::npos) {
          TakeNumber(*a, std::string_view(raw, length));
        } else {
          kvo::sys::Utf8ToAnsi(raw, number);
          TakeNumber(*a, number);
        }
      } else if (length != std::string_view::npos) {
        a->parsedText.assign(raw, length);
      } else {
        kvo::sys::Utf8ToAnsi(raw, a->parsedText);
      }
      a->seen = stamp_;
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const OLECHAR* name = nullptr;
      const OLECHAR* value = nullptr;
      int nameLength = 0, valueLength = 0;
      if (FAILED(attributes->GetLocalName(i, &name, &nameLength)) ||
          FAILED(attributes->GetValue(i, &value, &valueLength)) || valueLength < 0 || (!value && valueLength > 0)) {
        // One unreadable attribute makes the result E_FAIL, yet the rest of the list is still
        // read.
        failed = true;
        continue;
      }
      for (auto& a : attrs_) {
        if (!SameName(a.name, name, nameLength)) continue;
        std::string text =
            kvo::sys::WideToAnsi(std::u16string_view(value ? value : u"", static_cast<std::size_t>(valueLength)));
        if (a.IsNumeric()) {
          TakeNumber(a, text);
        } else {
          a.parsedText = std::move(text);
        }
        a.seen = stamp_;
        break;
      }
    }
  }
  takeDefaults();
  // Setters run in declaration order, for absent attributes too, which pass their defaults. One
  // that fails does not keep the later ones from running.
  for (const auto& a : attrs_) {
    if (a.set && !a.set(element, *this, a)) failed = true;
  }
  return failed ? E_FAIL : S_OK;
}

// --- number texts -------------------------------------------------------------------

std::string FormatXmlNumber(LONG value, XmlValueKind kind) {
  char text[kXmlNumberRoom];
  return std::string(text, FormatXmlNumberInto(text, value, kind));
}

// Writes without an ending zero and returns the position behind the last character. The caller
// must provide kXmlNumberRoom characters.
char* FormatXmlNumberInto(char* p, LONG value, XmlValueKind kind) {
  if (kind != XmlValueKind::Hex) return std::to_chars(p, p + kXmlNumberRoom, value).ptr;
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two digits a step: a save writes an identifier and a few flags for
  // every element.
  static constexpr auto kPairs = [] {
    std::array<char, 512> pairs{};
    for (std::size_t i = 0; i < 256; ++i) {
      pairs[2 * i] = kDigits[i >> 4];
      pairs[2 * i + 1] = kDigits[i & 0xF];
    }
    return pairs;
  }();
  // Unsigned, so that the shifts below bring in zeros and a negative number is written as eight
  // digits.
  auto v = static_cast<std::uint32_t>(value);
  // The number of bits in use, rounded up to whole digits: 0x1f uses 5 bits and gets 2 digits,
  // 0x123 uses 9 and gets 3. Zero still needs one.
  const int count = v == 0 ? 1 : (32 - std::countl_zero(v) + 3) / 4;
  *p++ = '_';
  *p++ = '0';
  *p++ = 'x';
  char* const end = p + count;
  char* q = end;
  // Fills from the right: 0x123 writes "23" first and leaves 1 for the single digit below.
  for (int left = count; left >= 2; left -= 2, v >>= 8) {
    q -= 2;
    std::memcpy(q, &kPairs[2 * (v & 0xFF)], 2);
  }
  // True when the count is odd and one leading digit remains.
  if (q != p) *p = kDigits[v & 0xF];
  return end;
}

std::optional<LONG> ParseXmlNumber(std::string_view text, XmlValueKind kind) {
  LONG value = 0;
  if (!ParseXmlNumberInto(text, kind, value)) return std::nullopt;
  return value;
}

// --- the element base's attributes ----------------------------------------------------

namespace xmlattr {
namespace {

LONG GetId(CBasic& e, bool& present, LONG) {
  present = true;
  // Stays -1 if GetID does not deliver an id.
  LONG id = -1;
  e.GetID(&id);
  return id;
}
bool SetId(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) { return SUCCEEDED(e.SetID(a.parsedNumber)); }

std::string_view GetName(CBasic& e, bool& present, LONG, std::string&) {
  present = true;
  return e.TextView();
}
bool SetName(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  e.SetText(a.parsedText);
  return true;
}

LONG GetFlags(CBasic& e, bool& present, LONG) {
  present = true;
  return static_cast<LONG>(e.Flags());
}
bool SetFlags(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) { return SUCCEEDED(e.put_flags(a.parsedNumber)); }

LONG GetIcon(CBasic& e, bool& present, LONG) {
  present = true;
  return e.Icon();
}
bool SetIcon(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) { return SUCCEEDED(e.put_Icon(a.parsedNumber)); }

LONG GetHelpId(CBasic& e, bool& present, LONG) {
  present = true;
  LONG id = 0;
  e.get_HelpID(&id);
  return id;
}
bool SetHelpId(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  return SUCCEEDED(e.put_HelpID(a.parsedNumber));
}

std::string_view GetNote(CBasic& e, bool& present, LONG subNote, std::string&) {
  present = true;
  // The parameter picks one field of the note, the one SetNote writes with the same parameter.
  return CFieldString::FieldOf(e.NoteView(), subNote);
}
bool SetNote(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  e.SetSubNote(a.param, a.parsedText);
  return true;
}

LONG IdOf(IBasic* target, bool& present) {
  // A link without a target counts as not present, and its id stays -1.
  present = target != nullptr;
  LONG id = -1;
  // An element of this library answers without a search of its interfaces.
  if (CBasic* b = AsBasic(target)) {
    b->GetID(&id);
  } else if (auto ident = kvo::com::QueryAs<IIdent>(target)) {
    ident->GetID(&id);
  }
  return id;
}
LONG GetLink1(CBasic& e, bool& present, LONG) { return IdOf(e.LinkPtr(), present); }
LONG GetLink2(CBasic& e, bool& present, LONG) { return IdOf(e.Link2Ptr(), present); }
bool SetLink1(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  // Just the id is kept here, not a pointer to the target. The other pending id is passed back in,
  // since the call sets both.
  e.SetPendingLinkIds(a.parsedNumber, e.PendingLink2Id());
  return true;
}
bool SetLink2(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  e.SetPendingLinkIds(e.PendingLink1Id(), a.parsedNumber);
  return true;
}

std::string_view GetIniString(CBasic& e, bool& present, LONG, std::string&) {
  present = true;
  return e.IniStringView();
}
bool SetIniString(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  e.SetIniString(a.parsedText);
  return true;
}

std::string_view GetValue(CBasic& e, bool& present, LONG, std::string&) {
  present = true;
  return e.ValueView();
}
bool SetValue(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  e.SetValueText(a.parsedText);
  return true;
}

std::string_view GetAccess(CBasic& e, bool& present, LONG, std::string&) {
  present = true;
  // Main type 1 reads as "readonly" and any other as "readwrite"; "writeonly" is declared but not
  // produced here.
  return e.MainType() == 1 ? "readonly" : "readwrite";
}
bool SetAccess(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  // The other texts leave the main type as it is.
  if (a.parsedText == "readonly") e.SetMainType(1);
  return true;
}

LONG GetMainType(CBasic& e, bool& present, LONG) {
  present = true;
  return e.MainType();
}
bool SetMainType(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  e.SetMainType(a.parsedNumber);
  return true;
}

}  // namespace

int Id(CXmlElementDesc& d) {
  return d.DeclareNumber("id", XmlAttrType::Id, XmlValueKind::Hex, true, &GetId, &SetId);
}
int Name(CXmlElementDesc& d) { return d.DeclareText("name", &GetName, &SetName); }
int Flags(CXmlElementDesc& d) { return d.DeclareValue("flags", XmlValueKind::Hex, &GetFlags, &SetFlags); }
int Icon(CXmlElementDesc& d) { return d.DeclareValue("icon", XmlValueKind::Hex, &GetIcon, &SetIcon); }
int Note(CXmlElementDesc& d, LONG subNote) { return SubNote(d, "note", subNote); }
int SubNote(CXmlElementDesc& d, std::string name, LONG subNote) {
  return d.DeclareTextWithParam(std::move(name), &GetNote, &SetNote, subNote);
}
int HelpId(CXmlElementDesc& d) { return d.DeclareValue("helpid", XmlValueKind::Hex, &GetHelpId, &SetHelpId); }
int Link1(CXmlElementDesc& d) {
  // An absent link is read as -1, the same number IdOf gives for a link without a target.
  return d.DeclareNumberWithDefault("link1", XmlAttrType::IdRef, XmlValueKind::Hex, false, -1, &GetLink1, &SetLink1);
}
int Link2(CXmlElementDesc& d) {
  return d.DeclareNumberWithDefault("link2", XmlAttrType::IdRef, XmlValueKind::Hex, false, -1, &GetLink2, &SetLink2);
}
int IniString(CXmlElementDesc& d, std::string name) {
  return d.DeclareText(std::move(name), &GetIniString, &SetIniString);
}
int Value(CXmlElementDesc& d, std::string name) { return d.DeclareText(std::move(name), &GetValue, &SetValue); }
int Access(CXmlElementDesc& d) {
  return d.DeclareEnumeration("access", "(readonly | readwrite | writeonly)", &GetAccess, &SetAccess);
}
int MainTypeNumber(CXmlElementDesc& d, std::string name, XmlValueKind kind) {
  return d.DeclareValue(std::move(name), kind, &GetMainType, &SetMainType);
}
// The order of these calls is also the order in which Apply runs the setters.
void Common(CXmlElementDesc& d) {
  Id(d);
  Name(d);
  Flags(d);
  Icon(d);
  Note(d);
  HelpId(d);
}

}  // namespace xmlattr

}  // namespace kvo::server
