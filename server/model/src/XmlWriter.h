#pragma once
// The text of an XML project document that every element class writes the
// same way: declaration blocks, attribute lists, start, empty-element and
// end tags, escaping and indentation. The element base and the project
// element put their lines together from these.

#include <string>
#include <string_view>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/XmlDescriptor.h"
#include "kvo/server/XmlDocumentSink.h"

namespace kvo::server {

class CBasic;

// The writer's side of an archive: the file manager's sink when the
// archive is one, else the archive's WriteString.
class XmlOut {
 public:
  explicit XmlOut(IArchive* archive);
  IArchive* Archive() const { return archive_; }
  HRESULT Line(std::string line) const;
  bool Holds(IBasic* element) const { return !sink_ || sink_->HoldsElement(element); }
  bool HoldsId(LONG id) const { return !sink_ || sink_->HoldsId(id); }

 private:
  IArchive* archive_;
  kvo::com::ComPtr<IXmlDocumentSink> sink_;
};

// An attribute value or a text default: the five markup characters as
// entity references; line breaks and tabs as character references, so
// that a parser gives them back instead of blanks; the other control
// characters, which no XML document may hold, left out.
void AppendEscaped(std::string& out, std::string_view text);

// Three blanks per level from 0 to 20; deeper levels get none.
std::string_view Indent(LONG level);

// "   <!ELEMENT tag ANY>" and a line break, then the ATTLIST with one
// attribute declaration per line.
std::string DeclarationBlock(const CXmlElementDesc& desc);

// The start tag ("<tag attrs>") or empty-element tag ("<tag attrs/>") of an
// element at a level. The attributes written: required ones always,
// optional ones when the element has a value, literal ones when the value
// differs from the declared default; each as a blank, the name, "=" and the
// quoted value.
std::string TagLine(CBasic& element, const CXmlElementDesc& desc, const XmlOut& out, LONG level, bool empty);
// "</tag>" at a level.
std::string EndTag(LONG level, const CXmlElementDesc& desc);

// ResetDeclared on every element of a chain of siblings.
void ResetDeclaredAlong(IBasic* first);

}  // namespace kvo::server
