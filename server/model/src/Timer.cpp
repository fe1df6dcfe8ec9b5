// The timer element.

#include "kvo/server/Timer.h"

#include <cstdio>

#include "kvo/server/Guarded.h"
#include "kvo/server/Clock.h"
#include "kvo/server/Message.h"
#include "kvo/server/Strings.h"
#include "kvo/sys/Format.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
using namespace detail;

namespace {

// Implements a timer whose run, previous and initial values are milliseconds, while its value text
// packs the time into nine digits. Update works through the bits of its word in a fixed order:
// tick, set, reset, synchronise, children, events, texts. Execute changes the value or the state
// through ExecuteMethod, and EvaluateMethod answers conditions by comparing the run value with the
// previous one. The previous value is therefore brought level only after conditions have been
// evaluated; doing it earlier would hide the change they look for.
void DeclareTimer(TagRow& row) { DeclareValueAttributes(row.descriptor, {"hour", "minute", "second", "millisecond"}); }

Variant Ms(long long v) { return Variant(static_cast<std::int32_t>(v)); }

// The search resumes behind the inserted text, so an X within the replacement cannot be replaced
// again. With "042", "05.X" becomes "05.042".
void ReplaceX(std::string& text, const std::string& milliseconds) {
  for (std::size_t at = text.find('X'); at != std::string::npos; at = text.find('X', at + milliseconds.size()))
    text.replace(at, 1, milliseconds);
}

}  // namespace

// 3723004 ms is split into 3723 whole seconds for TimeDigits and a rest of 4 ms; the resource
// string joins the two.
std::string TimerDigits(long long milliseconds) {
  return kvo::sys::Format(LoadResString(str::TimeAndMilliseconds), TimeDigits(milliseconds / 1000),
                         static_cast<int>(milliseconds % 1000));
}

ElementTagTable& CMyTimer::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_MyTimer), &DeclareTimer);
  return table;
}

CMyTimer::CMyTimer() {
  SetType(elem::TypeTimer);
  // Nine characters is the length ValuePart insists on: two each for hour, minute and second,
  // three for milliseconds.
  SetValueText("000000000");
  {
    // The braces release the lock before the tag table is set.
    auto lock = LockData();
    RunValueRef() = Ms(0);
    PrevValueRef() = Ms(0);
    InitValueRef() = Ms(0);
  }
  SetTagTable(Tags());
}

// Parts 0 to 2 are two digits wide at offset index * 2, and part 3 is three digits at offset 6. In
// "010203004" part 1 is 2 and part 3 is 4. A text of another length, or an index outside 0 to 3,
// gives 0.
LONG CMyTimer::ValuePart(LONG index) const {
  // Read in place: a save asks for every part of every such element.
  const auto lock = DataLock();
  const std::string_view value = ValueView();
  if (value.size() != 9 || index < 0 || index > 3) return 0;
  return index == 3 ? DigitsAt(value, 6, 3) : DigitsAt(value, static_cast<std::size_t>(index) * 2, 2);
}

// "010203004" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004. Even nine nines give 362439999,
// which fits a LONG.
LONG CMyTimer::ValueMilliseconds() const {
  return ((ValuePart(0) * 60 + ValuePart(1)) * 60 + ValuePart(2)) * 1000 + ValuePart(3);
}

HRESULT CMyTimer::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::TimerTip)), pVal); });
}

HRESULT CMyTimer::SetSimPtr(ISimulator* pSimulator) {
  CBasic::SetSimPtr(pSimulator);
  // Without a simulator, or without the system resource flag, nothing is subscribed and the state
  // is left as it was.
  if (Type() == elem::TypeTimer && HasFlag(elem::FlagSystemResource) && pSimulator) {
    pSimulator->Subscribe(Self(), 0, kvo::sim::SubscribeTimeDependent);
    SetState(TimerState::Stopped);
  }
  return S_OK;
}

void CMyTimer::SyncValue(LONG bits) {
  auto lock = LockData();
  // Read once before any bit is handled, so that bits 1, 4 and 16 work from the same number.
  const LONG value = ValueMilliseconds();
  auto show = [&](long long ms) {
    // The time of day wraps after 24 hours, so 25 hours are shown as 1 o'clock. Milliseconds have
    // no place in that time; an X left in the formatted text marks where they go.
    std::string text = FormatShownTime(IniString(), TimeOfDay2000(ms / 1000));
    std::string suffix = FormatText(ValueFormat(), text);
    const std::string millis = kvo::sys::Format(LoadResString(str::TimerMilliseconds), static_cast<int>(ms % 1000));
    ReplaceX(suffix, millis);
    ReplaceX(text, millis);
    SetLogSuffix(std::move(suffix));
    StoreValueText(std::move(text));
  };
  if (bits & 1) RunValueRef() = Ms(value);
  if (bits & 4) show(value);
  // Runs after bit 1, so a call with both bits shows the run value just taken over. The icon
  // offset follows the state here as well.
  if (bits & 8) {
    show(I4Of(RunValueRef()));
    switch (State()) {
      case TimerState::Stopped:
        SetIconOffset(0);
        break;
      case TimerState::Down:
        SetIconOffset(1);
        break;
      case TimerState::Up:
        SetIconOffset(2);
        break;
    }
  }
  if (bits & 16) InitValueRef() = Ms(value);
}

void CMyTimer::Tick(LONG elapsed) {
  auto lock = LockData();
  // Widened to 64 bits so that adding the elapsed time cannot overflow before the limit is tested.
  const long long r = I4Of(RunValueRef());
  switch (State()) {
    case TimerState::Down:
      // Landing exactly on zero also stops the timer: 500 less 500 or less 600 both end at 0,
      // stopped.
      if (r - elapsed > 0) {
        RunValueRef() = Ms(r - elapsed);
      } else {
        RunValueRef() = Ms(0);
        SetState(TimerState::Stopped);
      }
      break;
    case TimerState::Up:
      // Unlike counting down, reaching the limit exactly keeps the timer running; it takes a step
      // beyond the limit to stop it.
      if (r + elapsed <= kTimerMax) {
        RunValueRef() = Ms(r + elapsed);
      } else {
        RunValueRef() = Ms(kTimerMax);
        SetState(TimerState::Stopped);
      }
      break;
    case TimerState::Stopped:
      break;
  }
}

HRESULT CMyTimer::Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) {
  if (!updateinfo || !counter) return E_POINTER;
  return Guarded([&] {
    // The steps below test this copy, because the check points, event clients and child are handed
    // the caller's word and may alter it.
    const LONG word = *updateinfo;
    auto changed = [&] {
      auto lock = LockData();
      return !ValuesEqual(RunValueRef(), PrevValueRef());
    };
    // A value that does not convert to a number counts as no elapsed time.
    if ((word & elem::UpdateTimerTick) && value) Tick(Variant(*value).ToI4().value_or(0));
    if ((word & elem::UpdateSetValue) && value) {
      auto lock = LockData();
      RunValueRef() = Variant(*value);
    }
    if (word & elem::UpdateReset) {
      SyncValue(elem::UpdateReset);
      auto lock = LockData();
      // Levels the two values so that the reset does not itself count as a change.
      PrevValueRef() = RunValueRef();
    }
    if (word & elem::UpdateSyncRun) SyncValue(elem::UpdateSyncRun);
    if ((word & elem::UpdateChildren) && FirstChild()) {
      // A check point that refuses ends the update before the child hears of the new value.
      if ((word & elem::UpdateCheckpoints) && changed() && !CheckPoint(value, true, updateinfo, counter))
        return S_OK;
      Variant run = RunValue();
      // The child gets a word and a value of its own, so the caller's are not touched by this
      // call.
      LONG childWord = elem::UpdateSetValue | elem::UpdateSyncRun;
      if (auto res = kvo::com::QueryAs<IRes>(FirstChild())) res->Update(Self(), &run, &childWord, counter);
    }
    if ((word & elem::UpdateEvents) && changed()) {
      // The previous value still holds the old number here, which the conditions need. Leaving
      // early keeps it old, so the change still stands at the next update.
      if (!EvaluateEventClients(updateinfo, counter)) return S_OK;
      if (auto res = kvo::com::QueryAs<IRes>(FirstChild())) {
        res->Update(Self(), value, updateinfo, counter);
        // A word cleared to zero by the child ends this update too.
        if (*updateinfo == 0) return S_OK;
      }
      auto lock = LockData();
      PrevValueRef() = RunValueRef();
    }
    if (word & elem::UpdateSyncText) SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
}

HRESULT CMyTimer::Execute(LONG* info, LONG methodId, IBasic* pParam, LONG* counter) {
  if (!info || !counter) return E_POINTER;
  return Guarded([&] {
    if (!CountStep(info, counter)) return S_OK;
    const bool changed = ExecuteMethod(methodId, pParam);
    if ((*info & elem::UpdateCheckpoints) && !CheckPoint(nullptr, false, info, counter)) return S_OK;
    if (changed) LogChange();  // the texts follow the run value first
    if (auto res = kvo::com::QueryAs<IRes>(FirstChild())) {
      Variant run = RunValue();
      LONG childWord = elem::UpdateWordSetValue;
      res->Update(Self(), &run, &childWord, counter);
    }
    // Pure state changes return false from ExecuteMethod and so raise no events here. The null
    // value makes Update skip its tick and set steps.
    if (changed && State() != TimerState::Stopped) {
      LONG word = elem::UpdateWordEvents;
      Update(nullptr, nullptr, &word, counter);
    }
    auto lock = LockData();
    PrevValueRef() = RunValueRef();
    return S_OK;
  });
}

bool CMyTimer::EvaluateMethod(LONG methodId, IBasic* pParam) {
  const LONG r = I4Of(RunValue());
  const LONG prev = I4Of(PrevValue());
  // A missing or unreadable operand makes the comparison false.
  auto compare = [&](auto holds) {
    const auto p = OperandOf(pParam);
    return p && holds(r, *p);
  };
  switch (methodId) {
    case timermethod::Zero:
      return r == 0;
    case timermethod::Passed:
      // Tests whether the last step crossed the operand. Counting up from 900 to 1100 passes 1000,
      // since 900 < 1000 <= 1100. The end at the previous value is open, so a target reached
      // exactly in one step does not hold again in the next.
      return compare([&](LONG run, LONG p) {
        switch (State()) {
          case TimerState::Down:
            return run <= p && p < prev;
          case TimerState::Up:
            return prev < p && p <= run;
          default:
            return false;
        }
      });
    case timermethod::Greater:
    case timermethod::Less:
    case timermethod::GreaterOrEqual:
    case timermethod::LessOrEqual:
      // The id is passed on as a plain number, so these enumerators must match the numbers
      // CompareWithOperand switches on.
      return CompareWithOperand(methodId, r, OperandOf(pParam));
    case timermethod::Changed:
      return r != prev;
    case timermethod::Always:
      return true;
    case timermethod::CountUp:
      return State() == TimerState::Up;
    case timermethod::CountDown:
      return State() == TimerState::Down;
    case timermethod::Stop:
      return State() == TimerState::Stopped;
    default:
      // Spelled as the timer has always shown it.
      UnknownMethodMessage("Denne funktion er ikke implmenteret", MbOk | MbIconExclamation);
      return false;
  }
}

// Collects the new value in next and reports in done whether Execute shall log and raise events.
// The cases that just switch the state return false directly.
bool CMyTimer::ExecuteMethod(LONG methodId, IBasic* pParam) {
  const long long r = I4Of(RunValue());
  std::optional<long long> next;
  bool done = false;
  auto initial = [&] {
    Variant init;
    GetInitValue(&init);
    return static_cast<long long>(I4Of(init));
  };
  switch (methodId) {
    case timermethod::Zero:
      next = 0;
      done = r != 0;
      break;
    case timermethod::Restart:
      next = initial();
      done = *next != r;
      break;
    case timermethod::Passed:
      if (auto p = OperandOf(pParam)) {
        next = *p;  // no range check
        done = *p != r;
      }
      break;
    case timermethod::Flag:
      if (auto p = OperandOf(pParam)) {
        if (auto v = FlagInversion(static_cast<LONG>(r), *p)) {
          next = *v;
          done = true;
        }
      }
      break;
    case timermethod::Add:
      // Capped at the maximum. The method counts as done even when the operand is missing or the
      // cap leaves the value as it was.
      if (auto p = OperandOf(pParam)) next = std::min<long long>(r + *p, kTimerMax);
      done = true;
      break;
    case timermethod::Subtract:
      // Stops at zero: 5000 less 7000 gives 0.
      if (auto p = OperandOf(pParam)) next = std::max<long long>(r - *p, 0);
      done = true;
      break;
    case timermethod::CountDownFromStart:
      next = initial();
      // Must be worked out before SetState, as it asks for the state the timer had until now.
      done = *next != r || State() != TimerState::Down;
      SetState(TimerState::Down);
      break;
    case timermethod::CountUp:
      SetState(TimerState::Up);
      return false;
    case timermethod::CountDown:
      SetState(TimerState::Down);
      return false;
    case timermethod::Stop:
      SetState(TimerState::Stopped);
      return false;
    default:
      UnknownMethodMessage("Denne funktion er ikke implementeret", MbOk | MbIconExclamation);
      return false;
  }
  if (next && *next != r) ChangeRunValue(Ms(*next));
  return done;
}

HRESULT CMyTimer::SetInitValue(VARIANT* pValue) {
  return TakeInitValue(pValue, [](Variant& v) { return TimerDigits(I4Of(v)); });
}

HRESULT CMyTimer::ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) {
  // The state is read straight from lVal without conversion, so the variant must hold a LONG. A
  // null pointer leaves the state alone.
  if (pStateValue) SetState(static_cast<TimerState>(pStateValue->lVal));
  return ForceValues(pIniValue, pRunValue, [](const Variant& v) { return TimerDigits(I4Of(v)); });
}

HRESULT CMyTimer::GetMaxValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  Ms(kTimerMax).Detach(pValue);
  return S_OK;
}

HRESULT CMyTimer::GetResourceValues(VARIANT* initValue, VARIANT* runValue, VARIANT* stateValue) {
  const HRESULT hr = CValueRes::GetResourceValues(initValue, runValue, stateValue);
  // Runs after the base has succeeded and replaces whatever it put in stateValue.
  if (SUCCEEDED(hr)) Ms(static_cast<LONG>(State())).Detach(stateValue);
  return hr;
}


HRESULT CMyTimer::LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) {
  // Clears parts left by an earlier read, which ResolveLinks would otherwise join into the value.
  xmlParts_ = {};
  return CValueRes::LoadXml(tag, attributes);
}

HRESULT CMyTimer::ResolveLinks(IXmlIdMap* map) {
  // Parts 1, 2, 3 and 4 become "010203004"; a part too wide for its place leaves the value text
  // unchanged. This must come before the base call, which synchronises the shown text from the
  // value.
  if (auto text = JoinedParts({{0, 2}, {1, 2}, {2, 2}, {3, 3}})) SetValueText(*text);
  return CValueRes::ResolveLinks(map);
}

}  // namespace kvo::server
