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

// The writer's side of an archive: the file manager's document text when
// the archive is one, else the archive's WriteString, a line at a time.
// A line is put together in place (Room, Done, Put) and ended by EndLine.
class XmlOut {
 public:
  explicit XmlOut(IArchive* archive);
  XmlOut(const XmlOut&) = delete;
  XmlOut& operator=(const XmlOut&) = delete;
  IArchive* Archive() const { return archive_; }
  // A whole line; a line break in it stays one in the document.
  HRESULT Line(std::string_view line) const;
  char* Room(std::size_t n) const { return line_->Room(n); }
  void Done(const char* end) const { line_->Done(end); }
  void Put(std::string_view text) const { line_->Put(text); }
  HRESULT EndLine() const;
  bool Holds(IBasic* element) const { return holdsAll_ || sink_->HoldsElement(element); }
  bool HoldsId(LONG id) const { return !ids_ || ids_->Holds(id); }
  // The CBasic of an element of the document, or null for an element of
  // another kind.
  CBasic* Basic(IBasic* element) const;

 private:
  IArchive* archive_;
  kvo::com::ComPtr<IXmlDocumentSink> sink_;
  // What the sink answers for the whole document, asked once.
  bool holdsAll_ = true;
  const XmlIdSet* ids_ = nullptr;
  XmlStoreOrder* order_ = nullptr;
  XmlDocumentText* document_ = nullptr;  // the sink's, when there is one
  mutable TextBuffer own_;               // else the line being made
  TextBuffer* line_;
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
// element at a level, as one line. The attributes written: required ones
// always, optional ones when the element has a value, literal ones when the
// value differs from the declared default; each as a blank, the name, "="
// and the quoted value.
HRESULT WriteTagLine(CBasic& element, const CXmlElementDesc& desc, const XmlOut& out, LONG level, bool empty);
// "</tag>" at a level, as one line.
HRESULT WriteEndTag(const XmlOut& out, LONG level, const CXmlElementDesc& desc);

}  // namespace kvo::server
