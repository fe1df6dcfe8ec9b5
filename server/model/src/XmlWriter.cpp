// The text of the XML project document: declarations, attributes, tags.
// Lines are put together in place: a project of ten thousand elements
// should cost little more than writing its bytes.

#include "XmlWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "kvo/com/Bstr.h"
#include "kvo/server/Basic.h"

namespace kvo::server {

XmlOut::XmlOut(IArchive* archive) : archive_(archive), line_(&own_) {
  if (archive && SUCCEEDED(archive->QueryInterface(IXmlDocumentSink::iid, sink_.PutVoid())) && sink_) {
    document_ = &sink_->XmlText();
    line_ = &document_->Bytes();
    holdsAll_ = sink_->HoldsAll();
    ids_ = sink_->HeldIds();
    order_ = sink_->StoreOrder();
  }
}

CBasic* XmlOut::Basic(IBasic* element) const {
  CBasic* basic = nullptr;
  if (order_ && order_->Next(element, basic)) return basic;
  return AsBasic(element);
}

HRESULT XmlOut::Line(std::string_view line) const {
  if (document_) {
    document_->AddLine(line);
    return S_OK;
  }
  return WriteText(archive_, line);
}

HRESULT XmlOut::EndLine() const {
  if (document_) {
    document_->EndLine();
    return S_OK;
  }
  const HRESULT hr = WriteText(archive_, own_.View());
  own_.Clear();
  return hr;
}

namespace {

// What a byte of an attribute value becomes: 0 itself, 1 nothing (a
// control character no XML document may hold), else the reference
// kReferences[n - 2].
constexpr std::string_view kReferences[] = {"&quot;", "&amp;", "&apos;", "&lt;", "&gt;", "&#13;", "&#10;", "&#9;"};
constexpr std::size_t kLongestReference = 6;
constexpr auto kEscapes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 1;
  const char marked[] = {'"', '&', '\'', '<', '>', '\r', '\n', '\t'};
  for (std::size_t i = 0; i < sizeof marked; ++i) table[static_cast<unsigned char>(marked[i])] = static_cast<std::uint8_t>(i + 2);
  return table;
}();

// Writes the escaped text at `p`, which has room for kLongestReference
// bytes per byte of it; returns the end.
char* EscapeInto(char* p, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = s + text.size();
  // Most texts need nothing: they go in as one piece.
  const auto* plain = s;
  while (plain != end && kEscapes[*plain] == 0) ++plain;
  // An empty text may have no bytes at all (a null pointer), which memcpy
  // must not be given even for a length of 0.
  if (plain != s) {
    CopyShort(p, reinterpret_cast<const char*>(s), static_cast<std::size_t>(plain - s));
    p += plain - s;
  }
  for (s = plain; s != end; ++s) {
    const std::uint8_t e = kEscapes[*s];
    if (e == 0) {
      *p++ = static_cast<char>(*s);
    } else if (e > 1) {
      const std::string_view r = kReferences[e - 2];
      std::memcpy(p, r.data(), r.size());
      p += r.size();
    }
  }
  return p;
}

// The first and the last word of two texts of n bytes alike, which for
// sizeof(Word) <= n <= 2 * sizeof(Word) is all of them.
template <class Word>
bool HeadAndTailAlike(const char* x, const char* y, std::size_t n) {
  Word x0, x1, y0, y1;
  std::memcpy(&x0, x, sizeof(Word));
  std::memcpy(&x1, x + n - sizeof(Word), sizeof(Word));
  std::memcpy(&y0, y, sizeof(Word));
  std::memcpy(&y1, y + n - sizeof(Word), sizeof(Word));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// Whether a value is its literal default. Both are short texts as a rule
// (a name, a note, a list of states): compared without a library call.
bool SameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) return HeadAndTailAlike<std::uint64_t>(x, y, n);
  if (n >= 4) return HeadAndTailAlike<std::uint32_t>(x, y, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// " name=" and the opening quote, at `p`.
char* AttributeStart(char* p, const std::string& name) {
  *p++ = ' ';
  CopyShort(p, name.data(), name.size());
  p += name.size();
  *p++ = '=';
  *p++ = '"';
  return p;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  const std::size_t size = out.size();
  out.resize(size + text.size() * kLongestReference);
  out.resize(static_cast<std::size_t>(EscapeInto(out.data() + size, text) - out.data()));
}

std::string_view Indent(LONG level) {
  static constexpr char kBlanks[] =
      "                                                            ";  // 60 blanks: level 20
  if (level < 0 || level > 20) return {};
  return std::string_view(kBlanks, static_cast<std::size_t>(level) * 3);
}

namespace {

void AppendNumber(std::string& out, LONG value, XmlValueKind kind) {
  char digits[kXmlNumberRoom];
  out.append(digits, FormatXmlNumberInto(digits, value, kind));
}

void AppendType(std::string& out, const CXmlAttrDesc& a) {
  switch (a.attrType) {
    case XmlAttrType::Id: out += "ID "; break;
    case XmlAttrType::IdRef: out += "IDREF "; break;
    case XmlAttrType::CData: out += "CDATA "; break;
    case XmlAttrType::Enumeration:
      out += a.enumText;
      out += ' ';
      break;
  }
}

void AppendLiteral(std::string& out, const CXmlAttrDesc& a) {
  const bool literal = a.defaultKind == XmlDefaultKind::Literal;
  out += '"';
  if (a.IsNumeric()) {
    AppendNumber(out, literal ? a.literalNumber : a.defaultNumber, a.valueKind);
  } else {
    AppendEscaped(out, literal ? a.literalText : a.defaultText);
  }
  out += '"';
}

// Whether a value with this presence and this difference from the
// declared default is written.
bool Written(XmlDefaultKind kind, bool present, bool differs) {
  switch (kind) {
    case XmlDefaultKind::Required: return true;
    case XmlDefaultKind::Implied: return present;
    case XmlDefaultKind::Fixed: return false;
    case XmlDefaultKind::Literal: return present && differs;
  }
  return false;
}

// A numeric attribute's value, asked before the element's lock is taken:
// a link's getter calls the element it points to.
struct NumberValue {
  LONG value;
  bool written;
};

void AppendAttributes(CBasic& element, const CXmlElementDesc& desc, const XmlOut& out) {
  const auto& attrs = desc.Attributes();
  // A tag has a dozen attributes or so.
  NumberValue few[32];
  std::vector<NumberValue> many;
  if (attrs.size() > std::size(few)) many.resize(attrs.size());
  NumberValue* const values = many.empty() ? few : many.data();
  NumberValue* n = values;
  for (const CXmlAttrDesc& a : attrs) {
    n->written = false;
    if (!a.IsNumeric() || !a.getNumber) {
      ++n;
      continue;
    }
    bool present = false;
    n->value = a.getNumber(element, present, a.param);
    n->written = Written(a.defaultKind, present, n->value != a.literalNumber);
    // A reference to an element the document lacks would read back as
    // no link anyway; written, it would only make the document invalid.
    if (n->written && a.attrType == XmlAttrType::IdRef && a.defaultKind != XmlDefaultKind::Required &&
        !out.HoldsId(n->value))
      n->written = false;
    ++n;
  }
  thread_local std::string scratch;
  const auto lock = element.DataLock();
  n = values;
  for (const CXmlAttrDesc& a : attrs) {
    const NumberValue& number = *n++;
    if (a.IsNumeric()) {
      if (!number.written) continue;
      char* p = AttributeStart(out.Room(a.name.size() + 5 + kXmlNumberRoom), a.name);
      p = FormatXmlNumberInto(p, number.value, a.valueKind);
      *p++ = '"';
      out.Done(p);
    } else {
      if (!a.getText) continue;
      bool present = false;
      const std::string_view value = a.getText(element, present, a.param, scratch);
      // Only a literal default is compared: the others never ask.
      const bool literal = a.defaultKind == XmlDefaultKind::Literal;
      if (!Written(a.defaultKind, present, literal && !SameBytes(value, a.literalText))) continue;
      char* p = AttributeStart(out.Room(a.name.size() + 5 + value.size() * kLongestReference), a.name);
      p = EscapeInto(p, value);
      *p++ = '"';
      out.Done(p);
    }
  }
}

}  // namespace

std::string DeclarationBlock(const CXmlElementDesc& desc) {
  std::string out = "   <!ELEMENT ";
  out += desc.Tag();
  out += " ANY>\n   <!ATTLIST ";
  out += desc.Tag();
  bool first = true;
  for (const CXmlAttrDesc& a : desc.Attributes()) {
    if (!first) out.append("\n").append(17, ' ');
    first = false;
    out += ' ';
    out += a.name;
    out += ' ';
    AppendType(out, a);
    switch (a.defaultKind) {
      case XmlDefaultKind::Required: out += "#REQUIRED"; break;
      case XmlDefaultKind::Implied: out += "#IMPLIED"; break;
      case XmlDefaultKind::Fixed:
        // No declaration makes one; a bare "#FIXED" would not parse.
        out += "#FIXED ";
        AppendLiteral(out, a);
        break;
      case XmlDefaultKind::Literal: AppendLiteral(out, a); break;
    }
  }
  out += '>';
  return out;
}

HRESULT WriteTagLine(CBasic& element, const CXmlElementDesc& desc, const XmlOut& out, LONG level, bool empty) {
  out.Put(Indent(level));
  out.Put("<");
  out.Put(desc.Tag());
  AppendAttributes(element, desc, out);
  out.Put(empty ? "/>" : ">");
  return out.EndLine();
}

HRESULT WriteEndTag(const XmlOut& out, LONG level, const CXmlElementDesc& desc) {
  out.Put(Indent(level));
  out.Put("</");
  out.Put(desc.Tag());
  out.Put(">");
  return out.EndLine();
}

}  // namespace kvo::server
