#pragma once
// What the file manager offers the XML project writer beyond IArchive:
// lines taken as Windows-1252 bytes (no round trip through UTF-16 for every
// line), and which elements the document holds. The writer asks the archive
// it is handed for it; any other archive gets its lines through WriteString
// and is taken to hold every element. Private to the library: it carries
// C++ types and never crosses a library boundary.

#include <string>

#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::server {

struct IXmlDocumentSink : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{E30CACBD-C6B2-4C81-8227-59F379F596D3}");
  using Base = IUnknown;
  virtual void AddXmlLine(std::string line) = 0;
  // The elements collected for the document: a link whose far end lies
  // outside the stored subtree is not among them, nor what hangs below it.
  virtual bool HoldsElement(IBasic* element) = 0;
  // Whether an element of the document carries this identifier, so that a
  // reference never names an element the document lacks.
  virtual bool HoldsId(LONG id) = 0;

 protected:
  ~IXmlDocumentSink() = default;
};

}  // namespace kvo::server
