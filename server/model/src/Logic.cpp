// Conditions, actions and events: the logic elements that name a resource.

#include "kvo/server/Logic.h"

#include "kvo/server/Guarded.h"
#include "LogicRun.h"
#include "kvo/server/DialogProvider.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using namespace detail;

namespace {

// id, name, flags, icon, note, inivalue, inistring, helpid, link1, link2,
// method: the condition's and the event's attributes.
void DeclareTest(TagRow& row) {
  CXmlElementDesc& d = row.descriptor;
  xmlattr::Id(d);
  xmlattr::Name(d);
  xmlattr::Flags(d);
  xmlattr::Icon(d);
  xmlattr::Note(d);
  xmlattr::Value(d, "inivalue");
  xmlattr::IniString(d);
  xmlattr::HelpId(d);
  xmlattr::Link1(d);
  xmlattr::Link2(d);
  xmlattr::MainTypeNumber(d, "method", XmlValueKind::Hex);
}

void DeclareAction(TagRow& row) {
  CXmlElementDesc& d = row.descriptor;
  xmlattr::Common(d);
  xmlattr::Link1(d);
  xmlattr::Link2(d);
  xmlattr::MainTypeNumber(d, "method", XmlValueKind::Hex);
}

std::string PropertiesOf(IBasic* e) {
  Bstr p;
  if (e) e->get_Properties(p.Out());
  return p.Ansi();
}

}  // namespace

// --- the shared part -----------------------------------------------------------------

void COperandLogic::LinkChildConstant() {
  // The child follows the first link, so this has to run after put_Link; a null link is passed
  // down too.
  if (IBasic* child = FirstChild()) child->put_Link(LinkPtr());
}

// LoadFields reads in the same order: first link, second link, then the base's fields. The first
// failed write ends the chain and its code is returned.
HRESULT COperandLogic::SaveFields(IArchive* archive) {
  HRESULT hr = archive->WriteRef(LinkPtr());
  if (SUCCEEDED(hr)) hr = archive->WriteRef(Link2Ptr());
  if (SUCCEEDED(hr)) hr = CMethod::SaveFields(archive);
  return hr;
}

HRESULT COperandLogic::LoadFields(IArchive* archive, LONG version) {
  IBasic* link = nullptr;
  IBasic* link2 = nullptr;
  // Both references are read before either is stored, so a failed read leaves the old links in
  // place.
  if (FAILED(archive->ReadRef(&link)) || FAILED(archive->ReadRef(&link2))) return E_FAIL;
  put_Link(link);
  put_Link2(link2);
  LinkChildConstant();
  return CMethod::LoadFields(archive, version);
}

HRESULT COperandLogic::ResolveLinks(IXmlIdMap* map) {
  if (!map) return E_POINTER;
  return Guarded([&] {
    auto lookup = [&](LONG id) {
      IBasic* target = nullptr;
      if (FAILED(map->Lookup(id, &target))) target = nullptr;
      return target;
    };
    // An id of -1 means that nothing is pending and keeps the current link. An id the map cannot
    // find gives null, which clears the link.
    if (PendingLink1Id() != -1) put_Link(lookup(PendingLink1Id()));
    if (PendingLink2Id() != -1) put_Link2(lookup(PendingLink2Id()));
    LinkChildConstant();
    return S_OK;
  });
}

HRESULT COperandLogic::EditProperties(IUnknown* pCmd, LONG) {
  IBasic* operand = Link2Ptr();
  if (!FirstChild() || !operand || !IsEditing(Document())) return S_OK;
  // Taken before the dialog opens, because the dialog may change the operand and the undo record
  // needs the old text.
  const std::string before = PropertiesOf(operand);
  if (ShowValueDialog(ValueDialog::Constant, operand, Document()) == IdOk)
    editing_.WriteUndoRecord(*this, pCmd, before);
  return S_OK;
}

LONG COperandLogic::EvaluateResource(LONG* info, LONG* counter) {
  LONG result = 0;
  // result stays 0 when the first link is empty or has no IRes, so a condition without a resource
  // counts as failing.
  if (auto res = kvo::com::QueryAs<IRes>(LinkPtr())) res->Evaluate(info, MainType(), Link2Ptr(), counter, &result);
  return result;
}

// *pVal carries the chain's mode in and its answer out. On entry 1, the first element that holds
// ends the chain with 1; on entry 0, the first result of 0 ends it with 0. Otherwise the next
// sibling decides with the same *pVal, and the last one answers with its own r. With entry 0 and
// results 1, 0, 1 the first passes on, the second answers 0 and the third is not evaluated.
HRESULT COperandLogic::DecideChain(LONG r, bool holds, bool quiet, LONG* info, LONG* counter, LONG* pVal) {
  auto decide = [&](UINT suffix, LONG result) {
    {
      // The lock covers just the suffix and is released before LogChange runs. The suffix is set
      // in a quiet run too.
      auto lock = LockData();
      SetLogSuffix(LoadResString(suffix));
    }
    if (!quiet) LogChange();
    *pVal = result;
    return S_OK;
  };
  if (*pVal == 1 && holds) return decide(str::ConditionHolds, 1);
  if (*pVal == 0 && r == 0) return decide(str::ConditionFails, 0);
  if (auto next = MethodOf(NextSibling())) return next->Evaluate(info, counter, pVal);
  *pVal = r;
  return S_OK;
}

// --- the condition ---------------------------------------------------------------------

ElementTagTable& CCondition::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Condition), &DeclareTest);
  return table;
}

CCondition::CCondition() {
  SetType(elem::TypeCondition);
  SetTagTable(Tags());
}

HRESULT CCondition::GetTipText(LONG tipFlags, BSTR* pVal) {
  if (!(tipFlags & 8)) return CMethod::GetTipText(tipFlags, pVal);
  return Guarded([&] {
    // A trial evaluation with its own word and counter. It calls EvaluateResource directly because
    // EnterRun would refuse a word of 0, and the siblings are not asked.
    LONG info = 0, counter = 1000;
    const LONG r = EvaluateResource(&info, &counter);
    return CopyOut(LoadResString(r ? str::ConditionHolds : str::ConditionFails), pVal);
  });
}

HRESULT CCondition::Evaluate(LONG* info, LONG* counter, LONG* pVal) {
  if (!info || !counter || !pVal) return E_POINTER;
  return Guarded([&] {
    // When the run stops here, *pVal keeps the value the caller passed in.
    if (!EnterRun(*this, info, counter)) return S_OK;
    const LONG r = EvaluateResource(info, counter);
    return DecideChain(r, r != 0, (*info & elem::UpdateQuietDecisions) != 0, info, counter, pVal);
  });
}

// --- the action -----------------------------------------------------------------------

ElementTagTable& CAction::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Action), &DeclareAction);
  return table;
}

CAction::CAction() {
  SetType(elem::TypeAction);
  SetTagTable(Tags());
}

HRESULT CAction::Execute(LONG* info, LONG* counter) {
  if (!info || !counter) return E_POINTER;
  return Guarded([&] {
    if (!EnterRun(*this, info, counter)) return S_OK;
    LogChange();  // before the step, whatever bit 27 says
    if (auto res = kvo::com::QueryAs<IRes>(LinkPtr())) res->Execute(info, MainType(), Link2Ptr(), counter);
    // Whether the resource carried the step out does not matter here.
    if (*info != 0) {
      // Each action starts the next, so a caller starts just the first one. A word of 0 after the
      // resource's step ends the chain here.
      if (auto next = MethodOf(NextSibling())) next->Execute(info, counter);
    }
    return S_OK;
  });
}

// --- the event ----------------------------------------------------------------------------

ElementTagTable& CMyEvent::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_MyEvent), &DeclareTest);
  return table;
}

CMyEvent::CMyEvent() {
  SetType(elem::TypeEvent);
  SetTagTable(Tags());
}

HRESULT CMyEvent::SetSimPtr(ISimulator* pSimulator) {
  CMethod::SetSimPtr(pSimulator);
  if (pSimulator && !Value().empty()) pSimulator->Subscribe(Self(), 0, kvo::sim::SubscribeSystemEvent);
  return S_OK;
}

HRESULT CMyEvent::Evaluate(LONG* info, LONG* counter, LONG* pVal) {
  if (!info || !counter || !pVal) return E_POINTER;
  return Guarded([&] {
    *pVal = 0;  // an event without a resource never fires
    // CountStep instead of EnterRun: the checkpoint waits until the event has fired, and then
    // works on the event's own word.
    if (!CountStep(info, counter)) return S_OK;
    // The program runs with a word of the event's own, not the caller's.
    LONG word = elem::UpdateCheckpoints;
    if (auto res = kvo::com::QueryAs<IRes>(LinkPtr())) res->Evaluate(info, MainType(), Link2Ptr(), counter, pVal);
    if (*info == 0) return S_OK;
    if ((*info & elem::UpdateCheckpoints) != 0) {
      if (*pVal == 0) return S_OK;
      if (ISimulator* sim = Simulator()) sim->CheckPoint(Self(), nullptr, nullptr, &word, counter);
      // A checkpoint that clears the word keeps the program from running, while *pVal still
      // reports that the event fired.
      if (word == 0) return S_OK;
    }
    if (*pVal == 0) return S_OK;
    LogChange();
    // The word is separate but the counter is shared, so steps spent by the program also count
    // against the caller's run.
    if (auto events = MethodOf(ParentPtr())) events->Execute(&word, counter);
    return S_OK;
  });
}

}  // namespace kvo::server
