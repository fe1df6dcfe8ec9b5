// The state elements' shared layer and the enumeration.

#include "kvo/server/Enum.h"

#include "kvo/server/Guarded.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Message.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::Variant;
using namespace detail;

namespace {


// The cast makes the variant hold a 32-bit integer, the lVal that IsValueEqual reads directly.
Variant Index(LONG i) { return Variant(static_cast<std::int32_t>(i)); }

// The text holds a state's number, not its name. A null pointer counts as an empty text.
LONG IndexOfText(BSTR* text) { return CFieldString::ToInt(text ? Ansi(*text) : std::string()); }

}  // namespace

// --- CStateRes -------------------------------------------------------------------------

CStateRes::CStateRes() {
  auto lock = LockData();
  // All three values start at state 0, so a new element does not count as changed.
  RunValueRef() = Index(0);
  PrevValueRef() = Index(0);
  InitValueRef() = Index(0);
}

// Same bits as in CDate: 1 run value from text, 4 show the text's state, 8 show the run value, 16
// initial value. The stored value is a number; what is shown is the name that IniString has for
// it.
void CStateRes::SyncValue(LONG bits) {
  auto lock = LockData();
  const LONG value = CFieldString::ToInt(Value());
  auto show = [&](LONG index) {
    StoreValueText(StateName(IniString(), index));
    SetLogSuffix(FormatText(ValueFormat(), ValueTextRef()));
  };
  if (bits & 1) RunValueRef() = Index(value);
  if (bits & 4) show(value);
  if (bits & 8) show(I4Of(RunValueRef()));
  if (bits & 16) InitValueRef() = Index(value);
}

HRESULT CStateRes::ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT*) {
  // The accompanying text is the index in digits, which SyncValue can read back with ToInt.
  return ForceValues(pIniValue, pRunValue, [](const Variant& v) { return CFieldString::FormatInt(I4Of(v)); });
}

HRESULT CStateRes::GetValueString(BSTR* pValue, BSTR* pValueString) {
  if (!pValue || !pValueString) return E_POINTER;
  return Guarded([&] { return CopyOut(StateName(IniString(), IndexOfText(pValue)), pValueString); });
}

HRESULT CStateRes::IsValueEqual(VARIANT* pValue, LONG* pResult) {
  if (!pValue || !pResult) return E_POINTER;
  // The integers of the two values, whatever their types say.
  *pResult = pValue->lVal == RunValue().lVal ? 1 : 0;
  return S_OK;
}

HRESULT CStateRes::EditValue(BSTR* pCurrentValue, BSTR* pNewValue) {
  return EditValueAsConstant(*this, pCurrentValue, pNewValue);
}

HRESULT CStateRes::GetValueFromString(BSTR* valueStr, VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  Index(IndexOfText(valueStr)).Detach(pValue);
  return S_OK;
}

// --- CEnum -----------------------------------------------------------------------------------

ElementTagTable& CEnum::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Enum), &DeclareInitialValueRow);
  return table;
}

CEnum::CEnum() {
  SetType(elem::TypeEnum);
  SetMainType(elem::TypeEnum);
  SetTagTable(Tags());
}

// Three states give 2, and a count of 0 gives -1. The number is cached, so it has to be renewed
// when the state list changes. Relaxed order is enough because no other data is published through
// it.
void CEnum::FixLastIndex() {
  lastIndex_.store(CFieldString(IniString()).GetCount() - 1, std::memory_order_relaxed);
}

// Needs an up-to-date last index, so FixLastIndex goes first. With last index 2 a stored "3" falls
// back to state 0, while "2" stays. The run value is not touched here.
void CEnum::KeepInitialState() {
  if (CFieldString::ToInt(Value()) <= LastIndex()) return;
  {
    auto lock = LockData();
    InitValueRef() = Index(0);
  }
  SetValueText("0");
}

HRESULT CEnum::put_IniString(BSTR text) {
  const HRESULT hr = CStateRes::put_IniString(text);
  if (FAILED(hr)) return hr;
  return Guarded([&] {
    // The order matters: the new list gives the last index, that decides whether the initial state
    // still exists, and only then is the text shown anew, with the new names.
    FixLastIndex();
    KeepInitialState();
    SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
}

HRESULT CEnum::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::EnumTip)), pVal); });
}

HRESULT CEnum::Event(LONG event) {
  // The result of the guarded part is dropped on purpose of the flow: the base class gets the
  // event even if taking over the linked element's states failed.
  Guarded([&] {
    if (event == sysevent::StartUp || event == sysevent::ProjectChanged) {
      if (CBasic* link = AsBasic(LinkPtr())) SetIniString(link->IniString());
    }
    return S_OK;
  });
  return CStateRes::Event(event);
}

HRESULT CEnum::GetValueStr(BSTR* pVal) {
  Guarded([&] {
    // A constant of another enumeration's type names its states by them;
    // without a link it keeps its own.
    if (MainType() == elem::MainTypeConstant) {
      if (CBasic* link = AsBasic(LinkPtr())) SetIniString(link->IniString());
      FixLastIndex();
      KeepInitialState();
    }
    return S_OK;
  });
  return CStateRes::GetValueStr(pVal);
}

HRESULT CEnum::SetInitValue(VARIANT* pValue) {
  return TakeInitValue(pValue, [&](Variant& v) {
    // An index past the last state becomes 0. As v is changed in place, value and text agree: with
    // last index 2, a 5 is stored as 0 and "0".
    if (I4Of(v) > LastIndex()) v = Index(0);
    return CFieldString::FormatInt(I4Of(v));
  });
}

HRESULT CEnum::GetMaxValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  // Counted afresh, so the maximum fits the present state list and not an earlier count.
  FixLastIndex();
  Index(LastIndex()).Detach(pValue);
  return S_OK;
}

HRESULT CEnum::LoadFields(IArchive* archive, LONG version) {
  const HRESULT hr = CStateRes::LoadFields(archive, version);
  // Comes after the base class has read its fields, and also runs when that failed; the base's
  // result is passed on either way.
  FixLastIndex();
  return hr;
}

HRESULT CEnum::ResolveLinks(IXmlIdMap* map) {
  FixLastIndex();
  return CStateRes::ResolveLinks(map);
}

bool CEnum::EvaluateMethod(LONG methodId, IBasic* pParam) {
  const LONG r = I4Of(RunValue());
  switch (methodId) {
    case enummethod::First:
      return r == 0;
    case enummethod::Last:
      return false;
    case enummethod::Equal:
    case enummethod::NotEqual:
    case enummethod::Greater:
    case enummethod::Less:
    case enummethod::GreaterOrEqual:
    case enummethod::LessOrEqual:
      return CompareWithOperand(methodId, r, OperandOf(pParam));
    case enummethod::Changed:
      return r != I4Of(PrevValue());
    case enummethod::Always:
      return true;
    default:
      UnknownMethodBeep();
      return false;
  }
}

bool CEnum::ExecuteMethod(LONG methodId, IBasic* pParam) {
  const LONG r = I4Of(RunValue());
  const LONG last = LastIndex();
  // Stays empty when there is nothing to do, which the end of the method treats like an unchanged
  // state: it returns false and leaves the run value alone.
  std::optional<LONG> next;
  switch (methodId) {
    case enummethod::First:
      next = 0;
      break;
    case enummethod::Last:
      next = last;
      break;
    case enummethod::Equal:
      next = OperandOf(pParam);
      break;
    case enummethod::Next:
      // Stops at the end without wrapping round: with last index 2, state 1 goes to 2 and state 2
      // stays. Previous stops at 0 in the same way.
      if (r < last) next = r + 1;
      break;
    case enummethod::Previous:
      if (r > 0) next = r - 1;
      break;
    default:
      UnknownMethodBeep();
      return false;
  }
  if (!next || *next == r) return false;
  ChangeRunValue(Index(*next));
  return true;
}

HRESULT CEnum::EditProperties(IUnknown* pCmd, LONG flags) {
  // A linked enumeration takes its state list from the element it is linked to, so during editing
  // its own properties are refused.
  if (IsEditing(Document()) && LinkPtr()) return E_FAIL;
  return CStateRes::EditProperties(pCmd, flags);
}

}  // namespace kvo::server
