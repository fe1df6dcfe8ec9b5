// Folders, function blocks and function links.

#include "kvo/server/Folder.h"

#include "kvo/server/Guarded.h"
#include "XmlWriter.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using namespace detail;

namespace {

// Gives three kinds of element their XML tag tables, tip texts and tree data. Each class builds
// one static table on first use, and its constructor hands that table to the element. A CSimple
// whose type is function block or function link borrows the front row of the CFB or CFL table for
// its DTD and XML output, so a change to that shared row shows in both classes. Tips start from a
// resource string with its note fields expanded, and the CFL tip also fills two placeholders from
// its subtree.
void DeclareCommon(TagRow& row) { xmlattr::Common(row.descriptor); }

// The formatted text (flags 4) of the first element of the subtree that
// the rule selects; empty when there is none.
std::string FirstOfRule(CBasic& e, const char16_t* rule) {
  IVisitAll* walker = e.GetWalker();
  if (!walker) return {};
  const Bstr r(rule);
  LONG count = 0;
  // A failed walk counts the same as one without matches, so the tip in CFL::GetTipText gets empty
  // text and no error.
  if (FAILED(walker->start(e.Self(), route::Subtree, r.Get())) || FAILED(walker->GetCount(&count)) || count < 1)
    return {};
  ComPtr<IBasic> first;
  if (FAILED(walker->GetItem(0, first.ReleaseAndGetAddressOf())) || !first) return {};
  return FormattedTextOf(first.Get(), 4);
}

}  // namespace

// --- CSimple --------------------------------------------------------------------------

ElementTagTable& CSimple::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Simple), &DeclareCommon);
  return table;
}

CSimple::CSimple() { SetTagTable(Tags()); }

HRESULT CSimple::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::FolderTip)), pVal); });
}

HRESULT CSimple::GetStateIcon(LONG, LONG* icon) {
  if (!icon) return E_POINTER;
  const LONG offset = IconOffset();
  *icon = offset;
  const LONG first = Icon(), last = MainType();
  // Steps the offset for the next call, after this call's value is already written. With Icon() 5
  // and MainType() 7, successive calls yield 5, 6, 7 and then 5 again.
  if (last > first) SetIconOffset(offset >= last ? first : offset + 1);
  return S_OK;
}

// The pointer leads into a static table shared by all elements of that type; null means the
// element uses the base class handling.
TagRow* CSimple::BorrowedRow() const {
  switch (Type()) {
    case elem::TypeFunctionBlock:
      return &CFB::Tags().Rows().front();
    case elem::TypeFunctionLink:
      return &CFL::Tags().Rows().front();
    default:
      return nullptr;
  }
}

HRESULT CSimple::ResetDeclared() {
  if (TagRow* row = BorrowedRow()) row->descriptor.SetDeclared(false);
  return CBasic::ResetDeclared();
}

HRESULT CSimple::WriteDtdTo(const XmlOut& out, LONG level) {
  TagRow* row = BorrowedRow();
  if (!row) return CBasic::WriteDtdTo(out, level);
  row->descriptor.TakeDefaultsOnce(*this);
  const HRESULT hr = DeclareRow(out, *row);
  // A row that could not be declared ends the output before the children are visited.
  if (FAILED(hr)) return hr;
  return WriteChildrenDtd(out, level);
}

HRESULT CSimple::WriteXmlTo(const XmlOut& out, LONG level) {
  TagRow* row = BorrowedRow();
  if (!row) return CBasic::WriteXmlTo(out, level);
  return WriteElementXml(out, row->descriptor, level);
}

// --- function blocks and links -----------------------------------------------------

HRESULT CFunctionElement::GetTreeInfo(LONG, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay,
                                      BSTR* pTreeText, IBasic** pChild, IBasic** pSibling) {
  return Guarded([&] {
    return PutTreeInfo(Text(), Icon(), static_cast<LONG>(Overlay()), pType, pFlags, pIcon, pOverlay, pTreeText,
                       pChild, pSibling);
  });
}

HRESULT CFunctionElement::LoadXml(const OLECHAR*, IXmlAttributes* attributes) {
  return Guarded([&] {
    auto rows = TagTable();
    // Reading front() of an empty table would be undefined, so this check has to come first.
    if (rows.empty()) return E_FAIL;
    // Both types are set before Apply runs, so whatever the attributes write afterwards stands.
    SetMainType(0);
    SetType(rows.front().type);
    return rows.front().descriptor.Apply(*this, attributes);
  });
}

ElementTagTable& CFB::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_FB), &DeclareCommon);
  return table;
}

CFB::CFB() {
  SetType(elem::TypeFunctionBlock);
  SetTagTable(Tags());
}

HRESULT CFB::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::FunctionBlockTip)), pVal); });
}

ElementTagTable& CFL::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_FL), &DeclareCommon);
  return table;
}

CFL::CFL() {
  SetType(elem::TypeFunctionLink);
  SetTagTable(Tags());
}

HRESULT CFL::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] {
    std::string tip = ExpandNoteFields(LoadResString(str::FunctionLinkTip));
    // The test for the placeholder saves a walk of the subtree when the tip does not use it.
    if (tip.find("%P") != std::string::npos) ReplaceAll(tip, "%P", FirstOfRule(*this, u"{(M='3')}"));
    if (tip.find("%S") != std::string::npos) ReplaceAll(tip, "%S", FirstOfRule(*this, u"{(M='4')}"));
    return CopyOut(tip, pVal);
  });
}

}  // namespace kvo::server
