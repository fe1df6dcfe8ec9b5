// The controller element and the I/O modules.

#include "kvo/server/Controller.h"

#include "kvo/server/Guarded.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/PropString.h"
#include "kvo/server/Strings.h"
#include "kvo/sys/Text.h"

namespace kvo::server {

using kvo::com::ComPtr;
using namespace detail;

namespace {

// Models the controller and its I/O modules. A module keeps its first I/O address as text in the
// ini string and its number of I/O points as main type; SetIoRange writes both and derives the
// module number shown after the name. The XML attributes go through the same call. The properties
// string also records the module's parent and next sibling, which lets put_Properties move it back
// on undo.
constexpr char kPropSeparator = '\xA4';  // the base properties string's

LONG LeadingNumber(const std::string& text) { return CFieldString::ToInt(text); }

// "io_offset" and "io_count" share the getter: parameter 0 the offset, 1 the count.
LONG GetIoRange(CBasic& e, bool& present, LONG param) {
  // Any other parameter is reported as not present, and the 0 returned then carries no meaning.
  present = param == 0 || param == 1;
  if (param == 0) return LeadingNumber(e.IniString());
  return param == 1 ? e.MainType() : 0;
}

bool SetIoRangeAttr(CBasic& e, const CXmlElementDesc& desc, const CXmlAttrDesc&) {
  auto& d = const_cast<CXmlElementDesc&>(desc);
  const CXmlAttrDesc* offset = d.Find("io_offset");
  const CXmlAttrDesc* count = d.Find("io_count");
  auto* module = dynamic_cast<CModule*>(&e);
  // Offset and count are taken together because the module number depends on both, so both
  // attributes must be parsed before this setter runs. An element that is not a module, or whose
  // type has no module number, makes it fail.
  return offset && count && module && module->SetIoRange(offset->parsedNumber, count->parsedNumber);
}

// Reports success without doing anything: the setter of io_offset has already stored the count.
bool NoSetter(CBasic&, const CXmlElementDesc&, const CXmlAttrDesc&) { return true; }

void DeclareModule(TagRow& row) {
  auto& d = row.descriptor;
  xmlattr::Common(d);
  d.DeclareNumberWithParam("io_offset", true, XmlValueKind::Decimal, &GetIoRange, &SetIoRangeAttr, 0);
  d.DeclareNumberWithParam("io_count", true, XmlValueKind::Decimal, &GetIoRange, &NoSetter, 1);
  xmlattr::SubNote(d, "location", 1);
  xmlattr::SubNote(d, "position", 2);
  xmlattr::SubNote(d, "cabletype", 5);
  xmlattr::SubNote(d, "cablenumber", 7);
  xmlattr::SubNote(d, "cablecolour_0V", 4);
  xmlattr::SubNote(d, "cablecolour_24V", 6);
  xmlattr::SubNote(d, "cablecolour_data", 3);
}

}  // namespace

// An empty result keeps an element without an I/O address apart from a module at address 0.
std::optional<LONG> IoAddressOf(IUnknown* element) {
  auto io = kvo::com::QueryAs<IIoAddress>(element);
  LONG address = 0;
  if (!io || FAILED(io->GetAddress(&address))) return std::nullopt;
  return address;
}

// --- the controller ----------------------------------------------------------------

ElementTagTable& CKVOCtrl::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_KVOCtrl), [](TagRow& row) { xmlattr::Common(row.descriptor); });
  return table;
}

CKVOCtrl::CKVOCtrl() { SetTagTable(Tags()); }

HRESULT CKVOCtrl::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::ControllerTip)), pVal); });
}

HRESULT CKVOCtrl::GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                              IBasic** pChild, IBasic** pSibling) {
  const HRESULT hr = CFunctionElement::GetTreeInfo(mode, pType, pFlags, pIcon, pOverlay, pTreeText, pChild, pSibling);
  // The base call has to come first, since it fills in the icon that is shifted here.
  if (SUCCEEDED(hr) && pIcon && (mode & 8)) *pIcon += 1;
  return hr;
}

HRESULT CKVOCtrl::ConnectionChange(LONG connectionState) {
  // Relaxed order keeps the number itself whole across threads but does not order other data
  // around it.
  connectionState_.store(connectionState, std::memory_order_relaxed);
  return S_OK;
}

// --- the module number ----------------------------------------------------------------

std::optional<std::string> ModuleNumber(LONG type, LONG offset, LONG count) {
  switch (type) {
    case elem::TypeInputModule: {
      // Inputs are numbered in groups of 16, and a count other than 16 adds the half. Offset 16
      // gives "2" with count 16 and "2A" with count 8; offset 24 with count 8 gives "2B".
      std::string text = std::to_string(offset / 16 + 1);
      if (count != 16) text += offset % 16 != 0 ? "B" : "A";
      return text;
    }
    case elem::TypeOutputModule: {
      // Outputs are numbered in groups of 8, and a larger module names two numbers: offset 8 gives
      // "2" with count 8 and "2+3" with count 16.
      std::string text = std::to_string(offset / 8 + 1);
      if (count != 8) text += "+" + std::to_string(offset / 8 + 2);
      return text;
    }
    default:
      return std::nullopt;
  }
}

// --- the module ------------------------------------------------------------------------

ElementTagTable& CModule::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Module), &DeclareModule);
  return table;
}

CModule::CModule() { SetTagTable(Tags()); }

LONG CModule::IoOffset() const { return LeadingNumber(IniString()); }

// The type must be set beforehand, as it decides the numbering. Main type and ini string are
// stored before that check, so they have changed even when the result is false.
bool CModule::SetIoRange(LONG offset, LONG count) {
  SetMainType(count);
  SetIniString(std::to_string(offset));
  auto number = ModuleNumber(Type(), offset, count);
  if (!number) return false;
  SetValueText(std::move(*number));
  return true;
}

HRESULT CModule::get_flags(LONG* pVal) {
  if (!pVal) return E_POINTER;
  LONG flags = static_cast<LONG>(Flags());
  bool firstHalf = false;
  if (Type() == elem::TypeInputModule && IoOffset() % 16 == 0) {
    // A first half has a neighbour that starts inside a group of 16. With this module at 0, a next
    // one at 8 means the delete flag is not added here; a next one at 16 means it is.
    if (auto next = IoAddressOf(NextSibling())) firstHalf = *next % 16 != 0;
  }
  *pVal = firstHalf ? flags : flags | static_cast<LONG>(elem::FlagDelete);
  return S_OK;
}

HRESULT CModule::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::ModuleTip)), pVal); });
}

HRESULT CModule::GetFormattedText(LONG, BSTR* pText) {
  return Guarded([&] { return CopyOut(Text() + " (" + Value() + ")", pText); });
}

HRESULT CModule::GetTreeInfo(LONG, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                             IBasic** pChild, IBasic** pSibling) {
  return Guarded([&] {
    return PutTreeInfo(Text() + " (" + Value() + ")", Icon(), static_cast<LONG>(Overlay()), pType, pFlags, pIcon,
                       pOverlay, pTreeText, pChild, pSibling);
  });
}

HRESULT CModule::get_Properties(BSTR* properties) {
  if (!properties) return E_POINTER;
  return Guarded([&] {
    kvo::com::Bstr base;
    HRESULT hr = CBasic::get_Properties(base.Out());
    if (FAILED(hr)) return hr;
    CPropString ps;
    ps.SetSeparatorChar(kPropSeparator);
    ps.SetData(Ansi(base.Get()));
    // These two numbers must come last and in this order, as put_Properties finds them by
    // position. A module without a next sibling records 0.
    ps.AddLong(static_cast<long>(reinterpret_cast<std::uintptr_t>(ParentPtr())));
    ps.AddLong(static_cast<long>(reinterpret_cast<std::uintptr_t>(NextSibling())));
    return CopyOut(ps.GetData(), properties);
  });
}

HRESULT CModule::put_Properties(BSTR properties) {
  return Guarded([&] {
    HRESULT hr = CBasic::put_Properties(properties);
    if (FAILED(hr)) return hr;
    CPropString ps;
    ps.SetData(Ansi(properties));
    // Skips the five strings and four numbers of the base properties. A field added to the base
    // string means changing these counts.
    for (int i = 0; i < 5; ++i) ps.GetString();
    for (int i = 0; i < 4; ++i) ps.GetLong();
    const auto parentKey = static_cast<std::uintptr_t>(ps.GetLong());
    const auto nextKey = static_cast<std::uintptr_t>(ps.GetLong());
    IBasic* parent = ParentPtr();
    // The recorded pointers are only compared, never followed: the module
    // moves among the present children of its present parent, and only to
    // a place that still exists there.
    if (!parent || reinterpret_cast<std::uintptr_t>(parent) != parentKey) return S_OK;
    if (reinterpret_cast<std::uintptr_t>(NextSibling()) == nextKey) return S_OK;
    ComPtr<IBasic> before;
    // A key of 0 stands for the last place: before stays null and the search is skipped.
    if (nextKey != 0) {
      ComPtr<IBasic> child;
      parent->get_Child(child.ReleaseAndGetAddressOf());
      while (child && reinterpret_cast<std::uintptr_t>(child.Get()) != nextKey) {
        ComPtr<IBasic> next;
        child->get_Sibling(next.ReleaseAndGetAddressOf());
        child = std::move(next);
      }
      if (!child) return S_OK;  // that place is gone
      before = std::move(child);
    }
    // Both references are taken before Remove, so that parent and module outlive the moment when
    // the module hangs in no tree.
    ComPtr<IBasic> keepParent(parent);
    ComPtr<IBasic> self(Self());
    hr = Remove();
    if (FAILED(hr)) return hr;
    return keepParent->InsertChild(self.Get(), before.Get());
  });
}

HRESULT CModule::GetAddress(LONG* address) {
  if (!address) return E_POINTER;
  *address = IoOffset();
  return S_OK;
}

HRESULT CModule::SaveFields(IArchive* archive) {
  // Two references precede the base fields, the module itself and then null. LoadFields reads two
  // before the base fields and stores them as links 1 and 2, so both sides must keep this layout.
  HRESULT hr = archive->WriteRef(Self());
  if (SUCCEEDED(hr)) hr = archive->WriteRef(nullptr);
  return SUCCEEDED(hr) ? CBasic::SaveFields(archive) : hr;
}

HRESULT CModule::LoadFields(IArchive* archive, LONG version) {
  IBasic* link = nullptr;
  IBasic* link2 = nullptr;
  if (FAILED(archive->ReadRef(&link)) || FAILED(archive->ReadRef(&link2))) return E_FAIL;
  StoreLink(1, link);
  StoreLink(2, link2);
  return CBasic::LoadFields(archive, version);
}

HRESULT CModule::LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) {
  return Guarded([&] {
    std::size_t row = 0;
    // The reader's tag is a plain wide string, not a BSTR with a length.
    if (!tag || !FindTagRowByWideTag(tag, &row)) return E_FAIL;
    TagRow& r = TagTable()[row];
    // Set before the attributes are applied, because SetIoRange picks the numbering by type.
    SetType(r.type);
    return r.descriptor.Apply(*this, attributes);
  });
}

HRESULT CModule::EditProperties(IUnknown* pCmd, LONG) {
  // Outside editing the call fails before a dialog is opened.
  if (!IsEditing(Document())) return E_FAIL;
  int templateId = 0;
  if (Type() == elem::TypeInputModule) {
    templateId = dlg::InputModule;
  } else if (Type() == elem::TypeOutputModule) {
    templateId = dlg::OutputModule;
  } else {
    return E_FAIL;
  }
  // The string taken before carries the former place, so undo moves the
  // module back.
  return editing_.RunDialog(templateId, *this, pCmd, Self());
}

}  // namespace kvo::server
