// The flag, input and output element.

#include "kvo/server/Bool.h"

#include "kvo/server/Guarded.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::Variant;
using namespace detail;

namespace {


}  // namespace

// Holds an on/off value as VT_BOOL variants and lets the program test and change it. Values synced
// from text are stored as the word 0 or 1, not as COM's VARIANT_TRUE, which is -1. SyncValue
// carries values between the element's text and its run and initial values under the data lock.
// EvaluateMethod and ExecuteMethod work on the run value, fetch an operand through its IRes
// interface, and hand changes to ChangeRunValue.
Variant BoolValue(SHORT word) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = word;
  return v;
}

// A VT_BOOL gives its raw word, so VARIANT_TRUE comes back as -1 and passes a test for nonzero but
// not one for 1. Other types are converted on a copy; no number counts as 0, and the cast keeps
// the low 16 bits.
SHORT BoolWord(const VARIANT& v) {
  if (v.vt == VT_BOOL) return v.boolVal;
  return static_cast<SHORT>(Variant(v).ToI4().value_or(0));
}

namespace {

// An empty result means no operand could be read, which callers must keep apart from an operand
// that is 0.
std::optional<SHORT> OperandWord(IBasic* param) {
  auto res = kvo::com::QueryAs<IRes>(param);
  if (!res) return std::nullopt;
  Variant v;
  if (FAILED(res->GetRunValue(&v))) return std::nullopt;
  return BoolWord(v);
}

}  // namespace

ElementTagTable& CBool::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Bool), &DeclareInitialValueRow);
  return table;
}

CBool::CBool() {
  SetType(elem::TypeFlag);
  {
    auto lock = LockData();
    RunValueRef() = BoolValue(0);
    PrevValueRef() = BoolValue(0);
    InitValueRef() = BoolValue(0);
  }
  SetTagTable(Tags());
}

HRESULT CBool::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::BoolTip)), pVal); });
}

HRESULT CBool::SetSimPtr(ISimulator* pSimulator) {
  CBasic::SetSimPtr(pSimulator);
  if (Type() == elem::TypeInput && HasFlag(elem::FlagSystemResource) && pSimulator) {
    LONG parentMainType = 0;
    if (IBasic* parent = ParentPtr()) parent->get_MainType(&parentMainType);
    // The subscription number is the parent's main type plus this element's own; without a parent
    // it is the element's own alone.
    pSimulator->Subscribe(Self(), parentMainType + MainType(), kvo::sim::SubscribeInput);
  }
  return S_OK;
}

// The steps build on each other: the number is taken before the text is overwritten, and bit 1
// sets the run value before bit 8 shows it. Text "1" with bits 1 and 8 gives run value 1, field 1
// as text and icon offset 2.
void CBool::SyncValue(LONG bits) {
  auto lock = LockData();
  // Links resolve on every element of an opened project: the texts are read
  // in place under the lock, and those from Value are left to a run-value
  // rebuild that replaces them anyway.
  const LONG number = bits & (1 | 4 | 16) ? CFieldString::ToInt(ValueView()) : 0;
  const std::string_view ini = IniStringView();  // under the lock
  if (bits & 1) RunValueRef() = BoolValue(number == 1 ? 1 : 0);
  if ((bits & 4) && !(bits & 8)) {
    StoreValueText(CFieldString::FieldOf(ini, number));
    SetLogSuffix(FormatText(ValueFormat(), ValueTextRef()));
  }
  if (bits & 8) {
    const bool off = BoolWord(RunValueRef()) == 0;
    StoreValueText(CFieldString::FieldOf(ini, off ? 0 : 1));
    SetLogSuffix(FormatText(ValueFormat(), ValueTextRef()));
    SetIconOffset(off ? 1 : 2);
  }
  if (bits & 16) InitValueRef() = BoolValue(number != 0 ? 1 : 0);
}

bool CBool::EvaluateMethod(LONG methodId, IBasic* pParam) {
  const SHORT r = BoolWord(RunValue());
  switch (methodId) {
    case boolmethod::On:
      return r != 0;
    case boolmethod::Off:
      return r == 0;
    case boolmethod::Equal: {
      const auto p = OperandWord(pParam);
      return p && r == *p;
    }
    case boolmethod::NotEqual: {
      const auto p = OperandWord(pParam);
      return p && r != *p;
    }
    case boolmethod::Changed:
      return r != BoolWord(PrevValue());
    case boolmethod::Always:
      return true;
    default:
      UnknownMethodBeep();
      return false;
  }
}

bool CBool::ExecuteMethod(LONG methodId, IBasic* pParam) {
  const SHORT r = BoolWord(RunValue());
  std::optional<SHORT> next;
  bool done = false;
  switch (methodId) {
    case boolmethod::On:
      if (r == 0) done = true, next = 1;
      break;
    case boolmethod::Off:
      if (r == 1) done = true, next = 0;
      break;
    case boolmethod::Equal:
      // Without an operand there is nothing to copy.
      if (auto p = OperandWord(pParam); p && r != *p) done = true, next = *p;
      break;
    case boolmethod::Toggle:
      done = true;
      next = r == 0 ? 1 : 0;
      break;
    case boolmethod::NotEqual:
      // Makes the value differ from the operand: both at 1 gives 0, while a value that already
      // differs is left alone.
      if (auto p = OperandWord(pParam); p && r == *p) done = true, next = *p == 0 ? 1 : 0;
      break;
    default:
      UnknownMethodBeep();
      return false;
  }
  if (next) ChangeRunValue(BoolValue(*next));
  return done;
}

HRESULT CBool::SetInitValue(VARIANT* pValue) {
  return TakeInitValue(pValue, [](Variant& v) { return BoolWord(v) == 1 ? "1" : "0"; });
}

HRESULT CBool::ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT*) {
  return ForceValues(pIniValue, pRunValue, [](const Variant& v) { return BoolWord(v) != 0 ? "1" : "0"; });
}

}  // namespace kvo::server
