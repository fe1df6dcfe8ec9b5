#pragma once
// The XML form of an element class, as data: per XML tag an ordered list of
// attribute descriptors that bind an attribute name to a getter and a
// setter on the element. The project writer and reader walk these lists;
// element classes only declare them.
//
// Texts are Windows-1252 bytes, like every element text; the reader hands
// the descriptors the parser's UTF-16 converted once.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/Types.h"

#include "kvo/com/Unknown.h"

struct IXmlAttributes;

namespace kvo::server {

// The project reader's own attribute list also hands its names and values
// over as the parser holds them, so that the element texts need no detour
// through UTF-16 and no call per attribute: UTF-8, zero-ended, in pairs of
// name and value, ended by a null name (every declared name is ASCII).
// Valid for the call, as IXmlAttributes is.
struct IXmlAttributesAnsi : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{3E0C5B71-2A8F-4C36-9D4E-7B1F60A2C985}");
  using Base = IUnknown;
  virtual const char* const* Pairs() = 0;
  // Nonzero when the names are the parser's own interned copies: every list
  // handed over under the same number names an attribute by one address,
  // so that an address once matched needs no comparing again. 0 when the
  // names are no such copies.
  virtual std::uint64_t NameSerial() = 0;

 protected:
  ~IXmlAttributesAnsi() = default;
};

class CBasic;
class CXmlElementDesc;

// Two zero-ended texts alike, compared in one pass without their lengths.
inline bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

enum class XmlAttrType { Id = 0, IdRef = 1, CData = 2, Enumeration = 3 };
enum class XmlValueKind { Text = 0, Decimal = 1, Hex = 2 };
enum class XmlDefaultKind { Required = 0, Implied = 1, Fixed = 2, Literal = 3 };

struct CXmlAttrDesc {
  // Getters report through `present` whether the element has a value to write.
  // A text getter runs with the element's DataLock held and calls no other
  // element: it hands back a view of the element's own text, of a constant,
  // or of `scratch`, which it may fill.
  using TextGetter = std::string_view (*)(CBasic& element, bool& present, LONG param, std::string& scratch);
  using NumberGetter = LONG (*)(CBasic& element, bool& present, LONG param);
  // Stores the parsed value (parsedText or parsedNumber); false refuses it.
  using Setter = bool (*)(CBasic& element, const CXmlElementDesc& desc, const CXmlAttrDesc& attr);

  // What the reader touches for every attribute of every element comes
  // first, in two cache lines; the declaration and the writer's data after.
  Setter set = nullptr;
  // The parser's address of the name, under the descriptor's names serial.
  const char* internedName = nullptr;
  std::uint32_t seen = 0;  // the read that named this attribute last
  XmlValueKind valueKind = XmlValueKind::Text;
  // The value of the element being read at the moment.
  LONG parsedNumber = 0;
  LONG defaultNumber = 0;  // also the value of a missing optional number
  LONG param = 0;          // handed to the getter; setters read it here
  std::string parsedText;
  // The default the class declares: the value of an attribute that no
  // list names when read, and the declared value of a fixed one.
  std::string defaultText;

  std::string name;
  TextGetter getText = nullptr;      // null for numeric attributes
  NumberGetter getNumber = nullptr;  // null for text attributes
  XmlAttrType attrType = XmlAttrType::CData;
  XmlDefaultKind defaultKind = XmlDefaultKind::Fixed;
  std::string enumText;  // "(a | b)" for enumerations
  // A literal default as the document being written declares it, taken
  // from its first element of the tag.
  std::string literalText;
  LONG literalNumber = 0;

  bool IsNumeric() const { return valueKind != XmlValueKind::Text; }
};

class CXmlElementDesc {
 public:
  const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  const std::vector<CXmlAttrDesc>& Attributes() const { return attrs_; }
  std::vector<CXmlAttrDesc>& Attributes() { return attrs_; }
  // Set by the writer once this tag is declared in the current document.
  // A new document starts a new round of declarations, which no earlier
  // mark counts in: no walk over the elements clears them.
  bool Declared() const { return declaredIn_ == DeclarationRound(); }
  void SetDeclared(bool declared) { declaredIn_ = declared ? DeclarationRound() : 0; }
  // Asked several times for every element of a save: read in place.
  static std::uint64_t DeclarationRound() { return rounds_.load(std::memory_order_relaxed); }
  static void StartDeclarationRound() { rounds_.fetch_add(1, std::memory_order_relaxed); }

  // The declaration operations; each appends one attribute and returns its
  // index. "required" chooses "#REQUIRED" over "#IMPLIED".
  int DeclareNumber(std::string name, XmlAttrType type, XmlValueKind kind, bool required,
                    CXmlAttrDesc::NumberGetter get, CXmlAttrDesc::Setter set);
  int DeclareNumberWithDefault(std::string name, XmlAttrType type, XmlValueKind kind, bool required,
                               LONG defaultNumber, CXmlAttrDesc::NumberGetter get, CXmlAttrDesc::Setter set);
  int DeclareText(std::string name, CXmlAttrDesc::TextGetter get, CXmlAttrDesc::Setter set);
  int DeclareEnumeration(std::string name, std::string enumText, CXmlAttrDesc::TextGetter get,
                         CXmlAttrDesc::Setter set);
  int DeclareValue(std::string name, XmlValueKind kind, CXmlAttrDesc::NumberGetter get, CXmlAttrDesc::Setter set);
  int DeclareTextWithParam(std::string name, CXmlAttrDesc::TextGetter get, CXmlAttrDesc::Setter set, LONG param);
  int DeclareNumberWithParam(std::string name, bool required, XmlValueKind kind, CXmlAttrDesc::NumberGetter get,
                             CXmlAttrDesc::Setter set, LONG param);

  // The attribute of that name (exact), or null.
  CXmlAttrDesc* Find(std::string_view name);

  // Literal defaults taken from an element: each literal-default attribute
  // takes the element's present value (a text beginning with "%" gives an
  // empty default).
  void TakeDefaults(CBasic& element);
  // The same once per document (per round of declarations): the first
  // element of the tag in a document gives them, whatever documents were
  // written before, so that a document's bytes depend on its tree alone.
  void TakeDefaultsOnce(CBasic& element) {
    if (defaultsIn_ == DeclarationRound()) return;
    defaultsIn_ = DeclarationRound();
    TakeDefaults(element);
  }

  // Reading one XML element into `element`: every parsed value starts as
  // its default, the attribute list fills those it names (a number that
  // does not parse keeps the default, an unknown name is ignored), then
  // every setter runs in order. E_FAIL when the list cannot be read or a
  // setter refuses; the setters run in either case once the list's length
  // is known.
  HRESULT Apply(CBasic& element, IXmlAttributes* attributes);

 private:
  static inline std::atomic<std::uint64_t> rounds_{1};
  int Append(CXmlAttrDesc attr);
  // As Find for a zero-ended name, trying the attributes from `next` on
  // first; `next` becomes the one after the match.
  // Addresses are remembered while the serial stays nonzero and the same.
  CXmlAttrDesc* FindFrom(const char* name, std::size_t& next, bool interned);
  void TakeNumber(CXmlAttrDesc& a, std::string_view text) const;
  std::string tag_;
  std::vector<CXmlAttrDesc> attrs_;
  std::uint64_t declaredIn_ = 0;  // the round in which the tag was declared
  std::uint64_t defaultsIn_ = 0;  // the round whose element gave the literal defaults
  std::uint32_t stamp_ = 0;  // counts the reads
  std::uint64_t namesSerial_ = 0;  // whose interned names the attributes remember
};

// Number texts of attributes. Decimal: the digits, with a minus sign when
// negative; read back from digits only. Hexadecimal: "_0x" and lower-case
// digits of the 32-bit two's complement; read back by skipping the first
// three characters, at least one and at most eight hex digits of either
// case. Anything else does not parse.
std::string FormatXmlNumber(LONG value, XmlValueKind kind);
// The same text written at `p`, which has room for kXmlNumberRoom bytes;
// returns its end.
constexpr std::size_t kXmlNumberRoom = 16;
char* FormatXmlNumberInto(char* p, LONG value, XmlValueKind kind);
std::optional<LONG> ParseXmlNumber(std::string_view text, XmlValueKind kind);

// The attributes whose getters and setters the element base provides,
// declared as every class declares them.
namespace xmlattr {
int Id(CXmlElementDesc& d);        // "id": ID, hexadecimal, required
int Name(CXmlElementDesc& d);      // "name": the Text
int Flags(CXmlElementDesc& d);     // "flags": hexadecimal value
int Icon(CXmlElementDesc& d);      // "icon": hexadecimal value
int Note(CXmlElementDesc& d, LONG subNote = 0);  // "note": a sub-note
int SubNote(CXmlElementDesc& d, std::string name, LONG subNote);  // a sub-note under another name
int HelpId(CXmlElementDesc& d);    // "helpid": hexadecimal value
int Link1(CXmlElementDesc& d);     // "link1": IDREF, optional, -1 when missing
int Link2(CXmlElementDesc& d);     // "link2": the same for Link2
int IniString(CXmlElementDesc& d, std::string name = "inistring");
int Value(CXmlElementDesc& d, std::string name = "value");  // also "inivalue"
int Access(CXmlElementDesc& d);    // "access": MainType 1 is read-only
int MainTypeNumber(CXmlElementDesc& d, std::string name, XmlValueKind kind);  // "method" or "type"
// "id", "name", "flags", "icon", "note", "helpid": the list most tags begin with.
void Common(CXmlElementDesc& d);
}  // namespace xmlattr

}  // namespace kvo::server
