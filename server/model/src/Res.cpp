// The resource base: values, clients and the value propagation.

#include "kvo/server/Res.h"

#include <algorithm>

#include "kvo/server/Guarded.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::ComPtr;
using kvo::com::Variant;
using namespace detail;

namespace {

HRESULT CopyVariantOut(const Variant& v, VARIANT* out) {
  if (!out) return E_POINTER;
  const HRESULT hr = VariantCopy(out, &v);
  if (FAILED(hr)) {
    // A failed copy leaves the code where the value should be.
    out->vt = VT_ERROR;
    // The caller gets S_OK all the same and has to look at the variant's type to see that the copy
    // failed.
    out->scode = hr;
  }
  return S_OK;
}

// Removes the first occurrence; true when there was one.
bool EraseFirst(std::vector<IBasic*>& list, IBasic* p) {
  auto it = std::find(list.begin(), list.end(), p);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// The client after `current` (the first for null), with a reference.
HRESULT NextClient(const std::vector<IBasic*>& list, IBasic** pMethod) {
  if (!pMethod) return E_POINTER;
  // pMethod is both the position and the result: for a list of A and B, null gives A, A gives B,
  // and B gives null. A client no longer in the list also gives null, which ends the walk. The
  // pointer passed in is not released here.
  IBasic* next = nullptr;
  if (!*pMethod) {
    if (!list.empty()) next = list.front();
  } else {
    auto it = std::find(list.begin(), list.end(), *pMethod);
    if (it != list.end() && ++it != list.end()) next = *it;
  }
  *pMethod = next;
  if (next) next->AddRef();
  return S_OK;
}

}  // namespace

bool CountStep(LONG* updateinfo, LONG* counter) {
  // The step is counted before the test, so a counter of 3 allows two steps and the third one
  // clears the word. This is what ends a propagation that runs in a circle.
  --*counter;
  if (*counter > 0) return true;
  // Out of steps: whatever the word asked for, this propagation is over.
  *updateinfo = 0;
  return false;
}

CRes::CRes() = default;

CRes::~CRes() {
  // The clients no longer need to tell this element when they go.
  std::vector<IBasic*> clients;
  {
    auto lock = LockData();
    // The lists are copied and emptied under the lock, but the clients are told after it is
    // released, so no call into another element is made while holding it.
    clients = methodLinks_;
    clients.insert(clients.end(), parLinks_.begin(), parLinks_.end());
    methodLinks_.clear();
    parLinks_.clear();
  }
  for (IBasic* c : clients) {
    if (CBasic* b = AsBasic(c)) b->RemoveDependent(this);
  }
}

bool CRes::ValuesEqual(const VARIANT& a, const VARIANT& b) {
  // VarCmp does not report two null values as equal, so they are tested first.
  if (a.vt == VT_NULL && b.vt == VT_NULL) return true;
  return VarCmp(&a, &b, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

Variant CRes::RunValue() const {
  // The getters return copies made under the lock, so callers can work with them after it is
  // released.
  auto lock = LockData();
  return runValue_;
}
Variant CRes::PrevValue() const {
  auto lock = LockData();
  return prevValue_;
}
Variant CRes::InitValue() const {
  auto lock = LockData();
  return initValue_;
}
std::string CRes::LogSuffix() const {
  auto lock = LockData();
  return logSuffix_;
}
std::string CRes::ValueText() const {
  auto lock = LockData();
  return valueText_;
}
// One text for every element, from a table that never changes: loading
// it per element was a good part of making one.
const std::string& CRes::ValueFormat() {
  static const std::string format = LoadResString(str::ValueFormat);
  return format;
}

// --- clients ----------------------------------------------------------------------

HRESULT CRes::AddLink(IBasic* pClient, LONG linkType) {
  if (!pClient) return S_OK;
  return Guarded([&] {
    AddClient(pClient, AsBasic(pClient), linkType);
    return S_OK;
  });
}

// Adds the client to the list for its link type; other link types are ignored. A client already in
// that list is not added again, but it may be in both lists.
void CRes::AddClient(IBasic* pClient, CBasic* clientBasic, LONG linkType) {
  bool added = false;
  {
    auto lock = LockData();
    std::vector<IBasic*>* list = linkType == linktype::Method      ? &methodLinks_
                                 : linkType == linktype::Parameter ? &parLinks_
                                                                   : nullptr;
    if (list && std::find(list->begin(), list->end(), pClient) == list->end()) {
      if (list->empty()) list->reserve(4);
      list->push_back(pClient);
      added = true;
    }
  }
  // Told once for each list entry, to match the RemoveDependent calls, and only after the lock is
  // released.
  if (added && clientBasic) clientBasic->AddDependent(this);
}

HRESULT CRes::RemoveLink(IBasic* pClient) {
  bool removed;
  {
    auto lock = LockData();
    // The second list is searched only if the first had no match, so one call removes one entry. A
    // client in both lists needs two calls.
    removed = EraseFirst(methodLinks_, pClient) || EraseFirst(parLinks_, pClient);
  }
  if (removed) {
    if (CBasic* b = AsBasic(pClient)) b->RemoveDependent(this);
  }
  return S_OK;
}

void CRes::RemoveClient(IBasic* pClient, LONG linkType) {
  bool removed;
  {
    auto lock = LockData();
    // A link type other than Method means the parameter list here, while AddClient ignores unknown
    // types.
    removed = EraseFirst(linkType == linktype::Method ? methodLinks_ : parLinks_, pClient);
  }
  if (removed) {
    if (CBasic* b = AsBasic(pClient)) b->RemoveDependent(this);
  }
}

void CRes::ForgetElement(IBasic* gone) {
  {
    // The element that is going is not called back; it is just taken out of both lists.
    auto lock = LockData();
    std::erase(methodLinks_, gone);
    std::erase(parLinks_, gone);
  }
  CBasic::ForgetElement(gone);
}

HRESULT CRes::GetMethodLink(IBasic** pMethod) {
  auto lock = LockData();
  return NextClient(methodLinks_, pMethod);
}

HRESULT CRes::GetParLink(IBasic** pMethod) {
  auto lock = LockData();
  return NextClient(parLinks_, pMethod);
}

std::vector<IBasic*> CRes::MethodClients() const {
  // The copy lets callers go through the clients without the lock while links change. It holds no
  // references.
  auto lock = LockData();
  return methodLinks_;
}

std::vector<IBasic*> CRes::ParClients() const {
  auto lock = LockData();
  return parLinks_;
}

// --- values -------------------------------------------------------------------------

HRESULT CRes::GetRunValue(VARIANT* pValue) {
  return Guarded([&] { return CopyVariantOut(RunValue(), pValue); });
}

HRESULT CRes::SetRunValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  return Guarded([&] {
    {
      auto lock = LockData();
      // An equal value ends the call here, so the previous value is not overwritten by a write
      // that changes nothing.
      if (ValuesEqual(*pValue, runValue_)) return S_OK;
      prevValue_ = runValue_;
      runValue_.Attach(pValue);
    }
    // Called after the block above has released the lock.
    SyncValue(elem::UpdateSyncRun);
    return S_OK;
  });
}

HRESULT CRes::GetInitValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  return Guarded([&] {
    // The sync comes before the copy, so whatever it changes is already in the value returned.
    SyncValue(16);
    return CopyVariantOut(InitValue(), pValue);
  });
}

HRESULT CRes::GetValueStr(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  return Guarded([&] {
    SyncValue(elem::UpdateSyncText);
    return CopyOut(ValueText(), pVal);
  });
}

HRESULT CRes::SetInitValue(VARIANT* pValue) {
  if (!pValue) return S_OK;
  auto lock = LockData();
  initValue_.Attach(pValue);
  return S_OK;
}

HRESULT CRes::ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT*) {
  return Guarded([&] {
    auto lock = LockData();
    if (pIniValue) initValue_.Attach(pIniValue);
    if (pRunValue) {
      runValue_.Attach(pRunValue);
      // Previous and run value are made equal, so a later Update does not take the forced value
      // for a change.
      prevValue_ = runValue_;
    }
    return S_OK;
  });
}

HRESULT CRes::GetMinValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  Variant(static_cast<std::int32_t>(0)).Detach(pValue);
  return S_OK;
}

HRESULT CRes::GetMaxValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  Variant(static_cast<std::int32_t>(1)).Detach(pValue);
  return S_OK;
}

HRESULT CRes::GetResourceValues(VARIANT* initValue, VARIANT* runValue, VARIANT* stateValue) {
  if (!initValue || !runValue || !stateValue) return E_POINTER;
  return Guarded([&] {
    // Copied without a sync, unlike in GetInitValue. The state value is 0 here in each case.
    CopyVariantOut(InitValue(), initValue);
    CopyVariantOut(RunValue(), runValue);
    Variant(static_cast<std::int32_t>(0)).Detach(stateValue);
    return S_OK;
  });
}

// --- IBasic overrides ---------------------------------------------------------------

HRESULT CRes::put_Value(BSTR value) {
  HRESULT hr = CBasic::put_Value(value);
  // The text is synced only when the base class accepted the new value.
  if (SUCCEEDED(hr)) hr = Guarded([&] {
    SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
  return hr;
}

HRESULT CRes::put_Properties(BSTR properties) {
  HRESULT hr = CBasic::put_Properties(properties);
  if (SUCCEEDED(hr)) hr = Guarded([&] {
    SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
  return hr;
}

HRESULT CRes::WarnBeforeDelete(BSTR* pWarning, LONG* warn) {
  if (!warn) return E_POINTER;
  {
    auto lock = LockData();
    *warn = (methodLinks_.empty() && parLinks_.empty()) ? 0 : 1;
  }
  // The warning text is handed out even when there are no clients; the caller has to go by warn.
  return Guarded([&] { return CopyOut(LoadResString(str::ClientWarning), pWarning); });
}

HRESULT CRes::NotifyDelete(LONG first) {
  // A second notification does nothing, which keeps the saved clients from being replaced.
  if (HasFlag(elem::FlagDeleted)) return S_OK;
  return Guarded([&] {
    // Deleting a resource deletes the logic that uses it; the array keeps
    // them (with a reference) for the undeletion.
    std::vector<ComPtr<IBasic>> clients;
    {
      // The references are taken before the first Delete, because deleting a client can change
      // these lists.
      auto lock = LockData();
      for (IBasic* c : methodLinks_) clients.emplace_back(c);
      for (IBasic* c : parLinks_) clients.emplace_back(c);
    }
    std::vector<ComPtr<IBasic>> old;
    {
      auto lock = LockData();
      // The former list is swapped out and released after the lock, since letting go of the last
      // reference may destroy an element.
      old.swap(deletedClients_);
      deletedClients_ = clients;
    }
    old.clear();
    for (auto& c : clients) c->Delete();
    return CBasic::NotifyDelete(first);
  });
}

HRESULT CRes::NotifyUnDelete(LONG first) {
  if (!HasFlag(elem::FlagDeleted)) return S_OK;
  return Guarded([&] {
    std::vector<ComPtr<IBasic>> clients;
    {
      auto lock = LockData();
      // The swap empties the saved list, so the references last only until this method is done
      // with them.
      clients.swap(deletedClients_);
    }
    // Undone in the reverse order of the deletion.
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) (*it)->UnDelete();
    clients.clear();
    return CBasic::NotifyUnDelete(first);
  });
}

void CRes::DecorateTreeInfo(LONG mode, std::string& text, LONG& icon, LONG& overlay) {
  // Bit 0x8 of the mode adds the log suffix and picks the icon by the current offset; the flag
  // adds the suffix in other modes too.
  if (HasFlag(elem::FlagShowValueAlways) || (mode & 0x8)) text += LogSuffix();
  overlay = static_cast<LONG>(RefreshOverlay());
  if (mode & 0x8) icon = Icon() + IconOffset();
}

ULONG CRes::RefreshOverlay() {
  // Only the two bits 0x100 and 0x200 are rebuilt from the flags; the other overlay bits stay. An
  // overlay of 0x301 with only the breakpoint flag set becomes 0x101.
  ULONG bits = Overlay() & ~0x300u;
  if (HasFlag(elem::FlagBreakpoint)) bits |= 0x100;
  if (HasFlag(elem::FlagLoggingOn)) bits |= 0x200;
  SetOverlay(bits);
  return bits;
}

// --- shared by the value classes -----------------------------------------------------

void CRes::ChangeRunValue(Variant next) {
  // Both values change under one lock, so a reader that takes them together gets a matching pair.
  auto lock = LockData();
  prevValue_ = runValue_;
  runValue_ = std::move(next);
}

HRESULT CRes::TakeInitValue(VARIANT* pValue, const std::function<std::string(Variant&)>& text) {
  if (!pValue) return E_POINTER;
  return Guarded([&] {
    std::string valueText;
    {
      auto lock = LockData();
      initValue_.Attach(pValue);
      // The callback gets the stored value itself and may adjust it. It runs under the lock, while
      // put_Value below is called without it.
      valueText = text(initValue_);
    }
    const kvo::com::Bstr b = kvo::com::Bstr::FromAnsi(valueText);
    return put_Value(b.Get());
  });
}

HRESULT CRes::ForceValues(VARIANT* pIniValue, VARIANT* pRunValue, const std::function<std::string(const Variant&)>& text) {
  return Guarded([&] {
    std::string valueText;
    {
      auto lock = LockData();
      if (pIniValue) initValue_.Attach(pIniValue);
      if (pRunValue) runValue_.Attach(pRunValue);
      // Done even without a new run value, so a change still waiting to be noticed is dropped.
      prevValue_ = runValue_;
      valueText = text(initValue_);
    }
    SetValueText(std::move(valueText));
    SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
}

// Evaluates the event clients among the method links, in the order they were linked. False means
// that one of them ended the propagation, and the caller must stop too. The result of each
// evaluation is not used.
bool CRes::EvaluateEventClients(LONG* updateinfo, LONG* counter) {
  for (IBasic* client : MethodClients()) {
    if (TypeOf(client) != elem::TypeEvent) continue;
    if (auto method = kvo::com::QueryAs<IMethod>(client)) {
      LONG result = 0;
      method->Evaluate(updateinfo, counter, &result);
    }
    if (*updateinfo == 0) return false;
  }
  return true;
}

// --- propagation --------------------------------------------------------------------

bool CRes::CheckPoint(VARIANT* newValue, bool withRunValue, LONG* updateinfo, LONG* counter) {
  if (ISimulator* sim = Simulator()) {
    Variant run;
    if (withRunValue) run = RunValue();
    // The simulator gets the word by pointer and can end the propagation by setting it to 0.
    // Without a simulator the word alone decides.
    sim->CheckPoint(Self(), newValue, withRunValue ? &run : nullptr, updateinfo, counter);
  }
  return *updateinfo != 0;
}

void CRes::UpdateChildren(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) {
  // The smart pointer holds a reference to the child while its Update runs.
  for (ComPtr<IBasic> c(FirstChild()); c; c = SiblingOf(c.Get())) {
    if (auto res = kvo::com::QueryAs<IRes>(c.Get())) res->Update(pSource, value, updateinfo, counter);
  }
}

void CRes::LogChange() {
  // Synced before the suffix is read below, and also when there is no simulator to log to.
  SyncValue(elem::UpdateSyncRun);
  ISimulator* sim = Simulator();
  if (!sim) return;
  const std::string text = FormattedTextOf(Self(), 8) + LogSuffix();
  Variant run, prev;
  {
    // Both values are copied under one lock, and LogPoint is called after it is released.
    auto lock = LockData();
    run = runValue_;
    prev = prevValue_;
  }
  kvo::com::Bstr logText = kvo::com::Bstr::FromAnsi(text);
  sim->LogPoint(Self(), &run, &prev, logText.Get());
}

// Carries out the steps asked for by the bits of the word, in the fixed order below: take the
// value, reset, sync, children, events, text. Steps that compare run and previous value depend on
// the earlier ones, so the order must stay.
HRESULT CRes::Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) {
  if (!updateinfo || !counter) return E_POINTER;
  return Guarded([&] {
    if (!CountStep(updateinfo, counter)) return S_OK;
    // The steps test this copy, so they follow the original request even when a call clears the
    // caller's word. The places that must stop then look at updateinfo itself.
    const LONG word = *updateinfo;
    if ((word & elem::UpdateSetValue) && value) {
      bool changed = false;
      {
        auto lock = LockData();
        if (!ValuesEqual(*value, runValue_)) {
          // The previous value is left alone here; the difference is what the children and event
          // steps below take as a change.
          runValue_ = *value;
          changed = true;
        }
      }
      if (changed) LogChange();
    }
    if (word & elem::UpdateReset) {
      SyncValue(elem::UpdateReset);
      auto lock = LockData();
      // After a reset the two values are equal, so the steps below see no change.
      prevValue_ = runValue_;
    }
    if (word & elem::UpdateSyncRun) SyncValue(elem::UpdateSyncRun);
    BeforeChildrenStep(word);
    if ((word & elem::UpdateChildren) && FirstChild()) {
      bool changed;
      {
        auto lock = LockData();
        changed = !ValuesEqual(runValue_, prevValue_);
      }
      // The comparison only decides about the checkpoint; the children are updated either way.
      if ((word & elem::UpdateCheckpoints) && changed && !CheckPoint(value, true, updateinfo, counter)) return S_OK;
      Variant run = RunValue();
      UpdateChildren(Self(), &run, updateinfo, counter);
    }
    if ((word & elem::UpdateChildrenFresh) && FirstChild()) {
      if ((word & elem::UpdateCheckpoints) && !CheckPoint(value, true, updateinfo, counter)) return S_OK;
      Variant run = RunValue();
      // The children get a word of their own, so clearing it does not end the caller's
      // propagation. The counter is still shared, so the limit on steps holds.
      LONG fresh = elem::UpdateWordChildren;
      UpdateChildren(Self(), &run, &fresh, counter);
    }
    if (word & elem::UpdateEvents) {
      // With Always, events and children are handled without a comparison. With ChildrenAlways the
      // children are updated each time, but the events are evaluated only after a change.
      // Otherwise both need a change.
      const EventStep rule = EventStepRule();
      bool changed = true;
      if (rule != EventStep::Always) {
        auto lock = LockData();
        changed = !ValuesEqual(runValue_, prevValue_);
      }
      if (rule == EventStep::Always) {
        if (!EvaluateEventClients(updateinfo, counter)) return S_OK;
        UpdateChildren(Self(), value, updateinfo, counter);
        {
          // Here the previous value catches up even if the children ended the propagation; in the
          // branch below it does so only if they did not.
          auto lock = LockData();
          prevValue_ = runValue_;
        }
        if (*updateinfo == 0) return S_OK;
      } else if (changed || rule == EventStep::ChildrenAlways) {
        // The events come before the previous value is overwritten, so the difference is still
        // there while they are evaluated.
        if (changed && !EvaluateEventClients(updateinfo, counter)) return S_OK;
        UpdateChildren(Self(), value, updateinfo, counter);
        if (*updateinfo == 0) return S_OK;
        auto lock = LockData();
        prevValue_ = runValue_;
      }
    }
    if (word & elem::UpdateSyncText) SyncValue(elem::UpdateSyncText);
    return S_OK;
  });
}

// Lets the value class carry out the method, then spreads the result: first to the children as a
// new value, then through Update to the events.
HRESULT CRes::Execute(LONG* info, LONG methodId, IBasic* pParam, LONG* counter) {
  if (!info || !counter) return E_POINTER;
  return Guarded([&] {
    if (!CountStep(info, counter)) return S_OK;
    const bool changed = ExecuteMethod(methodId, pParam);
    // A stop at the checkpoint comes after the method has done its work, so the new value stays
    // but is neither logged nor passed on.
    if ((*info & elem::UpdateCheckpoints) && !CheckPoint(nullptr, false, info, counter)) return S_OK;
    if (changed) {
      SyncValue(elem::UpdateSyncRun);
      LogChange();
    }
    Variant run = RunValue();
    // Each of the two passes has its own word, so ending the first does not cancel the second.
    // Both draw on the same counter.
    LONG w1 = elem::UpdateWordSetValue;
    UpdateChildren(Self(), &run, &w1, counter);
    // Read again, because updating the children may have changed it.
    run = RunValue();
    LONG w2 = elem::UpdateWordEvents;
    Update(Self(), &run, &w2, counter);
    auto lock = LockData();
    // Brings the previous value level, so this change is not seen again by the next call.
    prevValue_ = runValue_;
    return S_OK;
  });
}

HRESULT CRes::Evaluate(LONG* info, LONG methodId, IBasic* pParam, LONG* counter, LONG* pResult) {
  if (!counter || !pResult) return E_POINTER;
  // The caller may pass no info; CountStep still needs a word that it can clear.
  LONG unused = 1;
  // When the steps run out, the result stays as the caller set it and S_OK is returned.
  if (!CountStep(info ? info : &unused, counter)) return S_OK;
  return Guarded([&] {
    *pResult = EvaluateMethod(methodId, pParam) ? 1 : 0;
    return S_OK;
  });
}

}  // namespace kvo::server
