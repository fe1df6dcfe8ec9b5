// The text of the XML project document: declarations, attributes, tags.
// Lines are put together in place: a project of ten thousand elements
// should cost little more than writing its bytes.

#include "XmlWriter.h"

#include <charconv>

#include "kvo/com/Bstr.h"
#include "kvo/server/Basic.h"

namespace kvo::server {

XmlOut::XmlOut(IArchive* archive) : archive_(archive) {
  if (archive) archive->QueryInterface(IXmlDocumentSink::iid, sink_.PutVoid());
}

HRESULT XmlOut::Line(std::string line) const {
  if (sink_) {
    sink_->AddXmlLine(std::move(line));
    return S_OK;
  }
  return WriteText(archive_, line);
}

void AppendEscaped(std::string& out, std::string_view text) {
  // Most texts need nothing: they go in as one piece.
  std::size_t plain = 0;
  while (plain < text.size()) {
    const auto c = static_cast<unsigned char>(text[plain]);
    if (c < 0x20 || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>') break;
    ++plain;
  }
  out.append(text.data(), plain);
  for (char c : text.substr(plain)) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
        break;
    }
  }
}

std::string_view Indent(LONG level) {
  static constexpr char kBlanks[] =
      "                                                            ";  // 60 blanks: level 20
  if (level < 0 || level > 20) return {};
  return std::string_view(kBlanks, static_cast<std::size_t>(level) * 3);
}

namespace {

// The number as FormatXmlNumber writes it.
void AppendNumber(std::string& out, LONG value, XmlValueKind kind) {
  char digits[16];
  std::to_chars_result r;
  if (kind == XmlValueKind::Hex) {
    out += "_0x";
    r = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(value), 16);
  } else {
    r = std::to_chars(digits, digits + sizeof digits, value);
  }
  out.append(digits, r.ptr);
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
  out += '"';
  if (a.IsNumeric()) {
    AppendNumber(out, a.defaultNumber, a.valueKind);
  } else {
    AppendEscaped(out, a.defaultText);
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

void AppendAttributes(std::string& line, CBasic& element, const CXmlElementDesc& desc, const XmlOut& out) {
  for (const CXmlAttrDesc& a : desc.Attributes()) {
    bool present = false;
    if (a.IsNumeric()) {
      if (!a.getNumber) continue;
      const LONG value = a.getNumber(element, present, a.param);
      if (!Written(a.defaultKind, present, value != a.defaultNumber)) continue;
      // A reference to an element the document lacks would read back as
      // no link anyway; written, it would only make the document invalid.
      if (a.attrType == XmlAttrType::IdRef && a.defaultKind != XmlDefaultKind::Required && !out.HoldsId(value))
        continue;
      line += ' ';
      line += a.name;
      line += "=\"";
      AppendNumber(line, value, a.valueKind);
      line += '"';
    } else {
      if (!a.getText) continue;
      const std::string value = a.getText(element, present, a.param);
      if (!Written(a.defaultKind, present, value != a.defaultText)) continue;
      line += ' ';
      line += a.name;
      line += "=\"";
      AppendEscaped(line, value);
      line += '"';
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

std::string TagLine(CBasic& element, const CXmlElementDesc& desc, const XmlOut& out, LONG level, bool empty) {
  // Put together in a buffer kept for the next tag; the line itself gets
  // just the memory it needs, since the document keeps every line.
  thread_local std::string buffer;
  buffer.clear();
  buffer += Indent(level);
  buffer += '<';
  buffer += desc.Tag();
  AppendAttributes(buffer, element, desc, out);
  buffer += empty ? "/>" : ">";
  return std::string(buffer);
}

std::string EndTag(LONG level, const CXmlElementDesc& desc) {
  std::string line(Indent(level));
  line += "</";
  line += desc.Tag();
  line += '>';
  return line;
}

}  // namespace kvo::server
