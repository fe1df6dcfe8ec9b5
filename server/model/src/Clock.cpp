// The time-of-day element.

#include "kvo/server/Clock.h"

#include <cstdio>

#include "kvo/server/Guarded.h"
#include "kvo/server/Int.h"
#include "kvo/server/Message.h"
#include "kvo/server/Strings.h"
#include "kvo/sys/Format.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::Variant;
using namespace detail;

namespace {

// Keeps a time of day as seconds since midnight for run, previous and initial value, and as six
// digits of text for hour, minute and second. SyncValue converts between the two forms; the
// evaluate and execute methods compare or change the seconds, using the simulator's clock or an
// operand. From XML the time arrives in parts, which LoadXml takes in and ResolveLinks joins into
// the text.
void DeclareClock(TagRow& row) { DeclareValueAttributes(row.descriptor, {"hour", "minute", "second"}); }

// Spelled as the time elements have always shown it.
constexpr const char* kNotImplemented = "Denne funktion er ikke implmenteret";

void NotImplemented() { UnknownMethodMessage(kNotImplemented, MbOk); }

Variant Seconds(LONG s) { return Variant(static_cast<std::int32_t>(s)); }

// The remainder of a negative number is negative in C++, so a day is added back: one minute before
// midnight, -60, becomes 86340.
LONG Wrapped(long long seconds) {
  seconds %= kSecondsPerDay;
  return static_cast<LONG>(seconds < 0 ? seconds + kSecondsPerDay : seconds);
}

}  // namespace

LONG SecondsOf(const kvo::sys::LocalTime& t) { return (t.hour * 60 + t.minute) * 60 + t.second; }

std::string TimeDigits(long long seconds) { return FormatShownTime("%H%M%S", TimeOfDay2000(seconds)); }

ElementTagTable& CClock::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Clock), &DeclareClock);
  return table;
}

CClock::CClock() {
  SetType(elem::TypeTimeOfDay);
  SetValueText("000000");
  {
    auto lock = LockData();
    RunValueRef() = Seconds(0);
    PrevValueRef() = Seconds(0);
    InitValueRef() = Seconds(0);
  }
  SetTagTable(Tags());
}

// SyncValue gets here while it holds LockData, so DataLock has to admit a thread that already has
// the data locked.
LONG CClock::ValuePart(LONG index) const {
  // Read in place: a save asks for every part of every such element.
  const auto lock = DataLock();
  const std::string_view value = ValueView();
  // Text of any other length makes each part 0, and ValueSeconds then gives midnight.
  if (value.size() != 6 || index < 0 || index > 2) return 0;
  return DigitsAt(value, static_cast<std::size_t>(index) * 2, 2);
}

LONG CClock::ValueSeconds() const { return (ValuePart(0) * 60 + ValuePart(1)) * 60 + ValuePart(2); }

HRESULT CClock::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::ClockTip)), pVal); });
}

void CClock::SyncValue(LONG bits) {
  auto lock = LockData();
  // Read before show can replace the text with one in the element's display format. Text "010203"
  // gives 3723, and bit 16 still stores that number after bit 4 has rewritten the text.
  const LONG value = ValueSeconds();
  auto show = [&](long long seconds) {
    StoreValueText(FormatShownTime(IniString(), TimeOfDay2000(seconds)));
    SetLogSuffix(FormatText(ValueFormat(), ValueTextRef()));
  };
  if (bits & 1) RunValueRef() = Seconds(value);
  if (bits & 4) show(value);
  if (bits & 8) show(I4Of(RunValueRef()));
  if (bits & 16) InitValueRef() = Seconds(value);
}

bool CClock::EvaluateMethod(LONG methodId, IBasic* pParam) {
  const LONG r = I4Of(RunValue());
  // The simulated clock; without a simulator no time has passed.
  LONG last = 0, now = 0;
  ISimulator* sim = Simulator();
  // If this is false, last and now mean nothing, so the tests against the clock answer false
  // instead of comparing with midnight.
  const bool clock = sim && SUCCEEDED(sim->GetSystemTime(&last, &now));
  switch (methodId) {
    case clockmethod::Passed:
      return clock && PassedInStep(r, last, now);
    case clockmethod::BeforeNow:
    case clockmethod::AfterNow:
    case clockmethod::NotAfterNow:
    case clockmethod::NotBeforeNow:
      return clock && CompareWithNow(methodId, r, now);
    case clockmethod::Equal:
    case clockmethod::Greater:
    case clockmethod::Less:
    case clockmethod::GreaterOrEqual:
    case clockmethod::LessOrEqual:
      return CompareWithOperand(methodId, r, OperandOf(pParam));
    case clockmethod::Changed:
      return r != I4Of(PrevValue());
    case clockmethod::Always:
      return true;
    default:
      NotImplemented();
      return false;
  }
}

bool CClock::ExecuteMethod(LONG methodId, IBasic* pParam) {
  const LONG r = I4Of(RunValue());
  std::optional<LONG> next;
  bool done = false;
  switch (methodId) {
    case clockmethod::Passed: {
      LONG last = 0, now = 0;
      ISimulator* sim = Simulator();
      if (sim && SUCCEEDED(sim->GetSystemTime(&last, &now))) {
        // The run value takes over the simulated time, and a change is reported only if it
        // differed.
        next = now;
        done = now != r;
      }
      break;
    }
    case clockmethod::Nothing:
      break;
    case clockmethod::Equal:
      if (auto p = OperandOf(pParam)) {
        next = *p;
        done = *p != r;
      }
      break;
    case clockmethod::Flag:
      // The flag's inversion on the low 16 bits; reported as no change.
      if (auto p = OperandOf(pParam)) next = FlagInversion(r, *p);
      break;
    case clockmethod::Add:
      if (auto p = OperandOf(pParam)) {
        // Widened before adding so the sum cannot overflow a LONG. 86000 plus 1000 is 87000, which
        // wraps to 600.
        next = Wrapped(static_cast<long long>(r) + *p);
        done = true;
      }
      break;
    case clockmethod::Subtract:
      if (auto p = OperandOf(pParam)) {
        next = Wrapped(static_cast<long long>(r) - *p);
        done = true;
      }
      break;
    case clockmethod::SetSimulatedTime:
      if (ISimulator* sim = Simulator()) {
        LONG seconds = r;
        // Here the run value sets the simulator's clock and itself stays as it is.
        sim->SetSystemTime(&seconds);
      }
      done = true;
      break;
    default:
      NotImplemented();
      return false;
  }
  // The report and the change are separate: adding 0 returns true, yet ChangeRunValue is not
  // called.
  if (next && *next != r) ChangeRunValue(Seconds(*next));
  return done;
}

HRESULT CClock::SetInitValue(VARIANT* pValue) {
  return TakeInitValue(pValue, [](Variant& v) { return TimeDigits(I4Of(v)); });
}

HRESULT CClock::ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT*) {
  return ForceValues(pIniValue, pRunValue, [](const Variant& v) { return TimeDigits(I4Of(v)); });
}

HRESULT CClock::GetMaxValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  // The limit is a full day, one more than the highest value Wrapped can give.
  Seconds(kSecondsPerDay).Detach(pValue);
  return S_OK;
}

HRESULT CClock::LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) {
  if (!tag) return E_POINTER;
  return Guarded([&] {
    // Whatever the tag, this is a time of day.
    SetType(elem::TypeTimeOfDay);
    SetMainType(elem::TypeTimeOfDay);
    // Emptied before the attributes are applied, so parts from an earlier load cannot mix with the
    // new ones.
    xmlParts_ = {};
    return TagTable()[0].descriptor.Apply(*this, attributes);
  });
}

HRESULT CClock::ResolveLinks(IXmlIdMap* map) {
  // Three parts of two make up the six digits ValuePart demands. If no text comes of them, the
  // value stays as it was.
  if (auto text = JoinedParts({{0, 2}, {1, 2}, {2, 2}})) SetValueText(*text);
  return CValueRes::ResolveLinks(map);
}

}  // namespace kvo::server
