// The layer shared by the value elements with a Value text and a shown form.

#include "kvo/server/ValueRes.h"

#include <array>
#include <typeinfo>

#include "kvo/server/DialogProvider.h"
#include "kvo/server/Guarded.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Int.h"
#include "kvo/server/Message.h"
#include "kvo/server/XmlDescriptor.h"
#include "kvo/sys/Format.h"
#include "kvo/sys/Hooks.h"

namespace kvo::server {

using kvo::com::Variant;
using namespace detail;

// Gives the value elements their common behaviour and a set of free helpers. After loading and
// after link resolution the shown text is synchronised from the stored value, and the base's
// result is returned whatever that step does. Dialogs and shown values depend on whether the
// document is being edited: the initial value then, the run value otherwise. The XML part
// attributes are first gathered as numbers and joined to one text later, and the comparison
// helpers treat a missing operand as false.
HRESULT CValueRes::Load(IArchive* archive) {
  const HRESULT hr = CRes::Load(archive);
  Guarded([&] {
    SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
  return hr;
}

HRESULT CValueRes::ResolveLinks(IXmlIdMap* map) {
  const HRESULT hr = CRes::ResolveLinks(map);
  Guarded([&] {
    SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
  return hr;
}

HRESULT CValueRes::RunPropDlg(IUnknown* pCmd) {
  const int templateId = PropDlgTemplate();
  // Template 0 means that the element has no property dialog.
  if (!templateId) return E_FAIL;
  return editing_.RunDialog(templateId, *this, pCmd, Self());
}

HRESULT CValueRes::EditProperties(IUnknown* pCmd, LONG) {
  if (IsEditing(Document())) return RunPropDlg(pCmd);
  // A change of the run value leaves no undo record.
  ShowValueDialog(ValueDialog::RunValue, Self(), Document());
  return E_FAIL;
}

HRESULT CValueRes::LoadStateFields(IArchive* archive, LONG version) {
  if (version == 1 || version == 2) {
    const int index = CFieldString(IniString()).FindField(Value());
    SetValueText(CFieldString::FormatInt(index));
    return CRes::LoadFields(archive, version);
  }
  if (version == 3) return CRes::LoadFields(archive, 2);  // the unique id follows
  return E_FAIL;
}

// Counterpart of StoreShownValue: both pick the initial value while editing and the run value
// otherwise, so a dialog writes back what it showed. An element without IRes gives an empty
// variant.
Variant ValueToShow(IBasic* element, IDomaroDoc* document) {
  Variant value;
  if (auto res = kvo::com::QueryAs<IRes>(element)) {
    if (IsEditing(document)) {
      res->GetInitValue(&value);
    } else {
      res->GetRunValue(&value);
    }
  }
  return value;
}

void StoreShownValue(IBasic* element, IDomaroDoc* document, Variant value) {
  auto res = kvo::com::QueryAs<IRes>(element);
  if (!res) return;
  if (IsEditing(document)) {
    res->SetInitValue(&value);
  } else {
    res->SetRunValue(&value);
  }
}

std::optional<std::string> XmlValueParts::JoinedParts(std::initializer_list<std::pair<LONG, std::size_t>> order) const {
  std::string text;
  for (const auto& [index, digits] : order) {
    std::string part = std::to_string(XmlPart(index));
    // Keeps the subtraction below from wrapping around. With two digits, 7 becomes "07" and 123
    // gives up the whole text.
    if (part.size() > digits) return std::nullopt;
    text += std::string(digits - part.size(), '0') + part;
  }
  return text;
}

namespace {
// The value parts of an element. The cross cast through an element's deep
// class tree cost more than the rest of reading its attribute, and a
// project reads thousands of them: where the parts lie within an object is
// the same for every object of its class, so it is kept per class.
XmlValueParts* ValueParts(CBasic& e) {
  struct Known {
    const std::type_info* type = nullptr;
    std::ptrdiff_t offset = 0;
    bool has = false;
  };
  // Kept per thread, so the lookup needs no lock.
  static thread_local std::array<Known, 4> known{};
  static thread_local std::size_t nextSlot = 0;
  const std::type_info* type = &typeid(e);
  char* const base = reinterpret_cast<char*>(&e);
  for (const Known& k : known) {
    // A class without value parts is remembered too, and then answers null without a cast.
    if (k.type == type) return k.has ? reinterpret_cast<XmlValueParts*>(base + k.offset) : nullptr;
  }
  auto* parts = dynamic_cast<XmlValueParts*>(&e);
  // The slots are reused in turn: a fifth class takes the place of the first. The offset is
  // measured from the CBasic part, which is what base points to above.
  known[nextSlot++ % known.size()] = {type, parts ? reinterpret_cast<char*>(parts) - base : 0, parts != nullptr};
  return parts;
}

LONG GetValuePart(CBasic& e, bool& present, LONG index) {
  present = true;
  auto* parts = ValueParts(e);
  return parts ? parts->ValuePart(index) : 0;
}
// Just stores the number under its part index; the value text is built when links are resolved.
// Returning false makes Apply report a failure.
bool SetValuePart(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  auto* parts = ValueParts(e);
  if (parts) parts->SetXmlPart(a.param, a.parsedNumber);
  return parts != nullptr;
}
}  // namespace

void DeclareValueAttributes(CXmlElementDesc& d, std::initializer_list<const char*> parts) {
  xmlattr::Id(d);
  xmlattr::Name(d);
  xmlattr::Flags(d);
  xmlattr::Icon(d);
  xmlattr::Note(d);
  // Elements without named parts carry their value as one text attribute instead.
  if (parts.size() == 0) xmlattr::Value(d, "inivalue");
  // The position in the list becomes the index given to ValuePart and SetXmlPart, so the order of
  // the names matters: for the timer "hour" is 0 and "millisecond" is 3.
  LONG index = 0;
  for (const char* name : parts)
    d.DeclareNumberWithParam(name, true, XmlValueKind::Decimal, &GetValuePart, &SetValuePart, index++);
  xmlattr::IniString(d);
  xmlattr::HelpId(d);
  xmlattr::Access(d);
}

void DeclareInitialValueRow(TagRow& row) { DeclareValueAttributes(row.descriptor); }

bool CompareWithOperand(LONG methodId, LONG r, std::optional<LONG> p) {
  if (!p) return false;  // nothing to compare with
  switch (methodId) {
    case 30:
      return r == *p;
    case 40:
      return r != *p;
    case 50:
      return r > *p;
    case 60:
      return r < *p;
    case 70:
      return r >= *p;
    case 80:
      return r <= *p;
    default:
      return false;
  }
}

bool CompareWithNow(LONG methodId, LONG r, LONG now) {
  switch (methodId) {
    case 45:
      return r < now;
    case 55:
      return r > now;
    case 65:
      return r <= now;
    case 75:
      return r >= now;
    default:
      return false;
  }
}

// The step covers the times after last up to and including now. If last is greater, the clock has
// wrapped: from 86390 to 5, both 86395 and 3 were passed. When last equals now, nothing was.
bool PassedInStep(LONG r, LONG last, LONG now) {
  if (last > now) return r > last || r <= now;
  return last < r && r <= now;
}

HRESULT EditValueAsConstant(CRes& element, BSTR* pCurrentValue, BSTR* pNewValue) {
  if (!pNewValue) return E_POINTER;
  *pNewValue = nullptr;
  return Guarded([&] {
    const std::string saved = element.Value();
    // The element itself lends its value to the dialog. The destructor puts the old text back on
    // every way out of the block, also when something throws, and after the result has been
    // copied.
    struct Restore {
      CRes& self;
      const std::string& saved;
      ~Restore() {
        self.SetValueText(saved);
        self.SyncValue(elem::UpdateSyncText);
      }
    } restore{element, saved};
    element.SetValueText(pCurrentValue ? Ansi(*pCurrentValue) : std::string());
    if (ShowValueDialog(ValueDialog::Constant, element.Self(), element.Document()) == IdOk)
      *pNewValue = kvo::com::AllocBstrFromAnsi(element.Value());
    return S_OK;
  });
}

void UnknownMethodBeep() { kvo::sys::Beep(100, 100); }

void UnknownMethodMessage(std::string_view text, unsigned flags) { ShowMessage(text, flags); }

LONG I4Of(const Variant& v) { return v.ToI4().value_or(0); }

// An empty result tells a missing or unreadable operand apart from an operand of 0, which I4Of
// cannot do.
std::optional<LONG> OperandOf(IBasic* param) {
  auto res = kvo::com::QueryAs<IRes>(param);
  if (!res) return std::nullopt;
  Variant v;
  if (FAILED(res->GetRunValue(&v))) return std::nullopt;
  return v.ToI4();
}

// Acts when the low 16 bits of both numbers agree, and keeps the high 16 bits of r. With p = 0,
// 0x00050000 becomes 0x00050001; with p = 1, 0x00050001 becomes 0x00050000.
std::optional<LONG> FlagInversion(LONG r, LONG p) {
  if (static_cast<SHORT>(r) != static_cast<SHORT>(p)) return std::nullopt;
  return static_cast<LONG>((static_cast<ULONG>(r) & 0xFFFF0000u) | (static_cast<SHORT>(p) == 0 ? 1u : 0u));
}

std::string StateName(const std::string& iniString, LONG index) {
  return CFieldString(iniString).GetField(static_cast<int>(index));
}

std::string FormatShownTime(std::string_view format, const kvo::sys::LocalTime& t) {
  constexpr std::size_t kLimit = 255;
  std::string text = kvo::sys::FormatTime(format.substr(0, kLimit), t);
  if (text.size() > kLimit) text.resize(kLimit);
  return text;
}

kvo::sys::LocalTime TimeOfDay2000(long long seconds) {
  seconds %= 86400;
  // The remainder of a negative number is negative in C++: -1 becomes 86399, which is 23:59:59.
  if (seconds < 0) seconds += 86400;
  kvo::sys::LocalTime t;
  t.year = 2000;
  t.month = 1;
  t.day = 1;
  t.dayOfWeek = 6;  // a Saturday
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  return t;
}

LONG DigitsAt(std::string_view text, std::size_t from, std::size_t count) {
  // substr would throw for a start beyond the end of the text.
  if (from >= text.size()) return 0;
  return LeadingDecimal(text.substr(from, count)).value_or(0);
}

}  // namespace kvo::server
