// Programs and their events, conditions and actions containers.

#include "kvo/server/Program.h"

#include <algorithm>

#include "kvo/server/Guarded.h"
#include "LogicRun.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using namespace detail;

namespace {

// Gives the row the common attributes and no others; the events container and the program both use
// it.
void DeclareCommon(TagRow& row) { xmlattr::Common(row.descriptor); }

void DeclareActions(TagRow& row) {
  xmlattr::Common(row.descriptor);
  xmlattr::MainTypeNumber(row.descriptor, "type", XmlValueKind::Hex);
}

// "AND" for MainType 0, "OR" for 1; left out for anything else.
std::string_view GetLogic(CBasic& e, bool& present, LONG, std::string&) {
  present = e.MainType() == 0 || e.MainType() == 1;
  return e.MainType() == 0 ? "AND" : e.MainType() == 1 ? "OR" : "";
}
// Reads the logic back into the main type, AND as 0 and OR as 1. Other non-empty text is refused
// and leaves the main type as it was.
bool SetLogic(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  if (a.parsedText == "AND") {
    e.SetMainType(0);
  } else if (a.parsedText == "OR") {
    e.SetMainType(1);
  } else if (a.parsedText.empty()) {
    // Left out, with no default in the document (or an empty one, as
    // earlier versions declared it): a container without a logic
    // combines nothing, so it takes AND unless it has a logic already.
    if (e.MainType() != 0 && e.MainType() != 1) e.SetMainType(0);
  } else {
    return false;
  }
  return true;
}

void DeclareConditions(TagRow& row) {
  xmlattr::Common(row.descriptor);
  xmlattr::IniString(row.descriptor);
  // The attribute name that holds a hex number on an actions container holds the word AND or OR
  // here.
  row.descriptor.DeclareEnumeration("type", "(AND | OR)", &GetLogic, &SetLogic);
}

// The next element of an outer chain of conditions: a conditions container
// or a condition element (told by their class interfaces), else none.
ComPtr<IMethod> NextCondition(IBasic* sibling) {
  // With no sibling the chain ends, and the empty pointer tells Combine so.
  if (!sibling) return {};
  if (!kvo::com::QueryAs<IConditions>(sibling) && !kvo::com::QueryAs<ICondition>(sibling)) return {};
  return MethodOf(sibling);
}

}  // namespace

// --- the events container -------------------------------------------------------------

ElementTagTable& CEvents::Tags() {
  // Built on the first call and then shared by all events containers.
  static ElementTagTable table(ClassTagRows(CLSID_Events), &DeclareCommon);
  return table;
}

CEvents::CEvents() {
  SetType(elem::TypeEvents);
  SetTagTable(Tags());
}

HRESULT CEvents::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::EventsTip)), pVal); });
}

HRESULT CEvents::Execute(LONG* info, LONG* counter) {
  if (!info || !counter) return E_POINTER;
  return Guarded([&] {
    if (!EnterRun(*this, info, counter)) return S_OK;
    // The run goes up to the parent element, not down into the container's own children. The
    // parent gets the same info and counter, so it works within the same limits.
    if (auto program = MethodOf(ParentPtr())) program->Execute(info, counter);
    return S_OK;
  });
}

// --- the actions container ------------------------------------------------------------

ElementTagTable& CActions::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Actions), &DeclareActions);
  return table;
}

CActions::CActions() {
  SetType(elem::TypeActions);
  SetTagTable(Tags());
}

HRESULT CActions::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::ActionsTip)), pVal); });
}

HRESULT CActions::Execute(LONG* info, LONG* counter) {
  if (!info || !counter) return E_POINTER;
  return Guarded([&] {
    if (!EnterRun(*this, info, counter)) return S_OK;
    // Only the first child is started here; nothing in this method goes on to its siblings.
    if (auto first = MethodOf(FirstChild())) first->Execute(info, counter);
    return S_OK;
  });
}

HRESULT CActions::LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) {
  const HRESULT hr = CMethod::LoadXml(tag, attributes);
  // Set again after the base load, so the type is TypeActions whatever the load did, also when it
  // failed.
  SetType(elem::TypeActions);
  return hr;
}

// --- the conditions container -----------------------------------------------------------

ElementTagTable& CConditions::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Conditions), &DeclareConditions);
  return table;
}

CConditions::CConditions() {
  SetType(elem::TypeConditions);
  SetTagTable(Tags());
}

HRESULT CConditions::GetTipText(LONG tipFlags, BSTR* pVal) {
  return Guarded([&] {
    // Without bit 8 the tip is the fixed text. With it the conditions are evaluated now and the
    // tip tells whether they hold.
    if (!(tipFlags & 8)) return CopyOut(ExpandNoteFields(LoadResString(str::ConditionsTip)), pVal);
    // No checkpoints and no log points of deciding conditions; a nested
    // container still writes its own.
    LONG info = elem::UpdateQuietDecisions, counter = 1000, result = MainType();
    // The result goes in as this container's logic and comes back as the outcome, as in Combine.
    // The info and counter are locals, so the tip takes no steps from a run in progress.
    if (auto first = MethodOf(FirstChild())) first->Evaluate(&info, &counter, &result);
    return CopyOut(LoadResString(result ? str::ConditionsHold : str::ConditionsFail), pVal);
  });
}

HRESULT CConditions::GetTreeInfo(LONG, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                                 IBasic** pChild, IBasic** pSibling) {
  return Guarded([&] {
    // Main type 0 shows the element's own icon, main type 1 the one after it.
    return PutTreeInfo(Text(), Icon() + MainType(), 0, pType, pFlags, pIcon, pOverlay, pTreeText, pChild, pSibling);
  });
}

// Joins the container's own result with the conditions after it. The logic joins its children, the
// outer value joins it with its siblings; 0 is AND and 1 is OR. If the children give 1 and the
// next condition gives 0, outer 0 yields 0, while outer 1 yields 1 without asking the next one.
LONG CConditions::Combine(LONG logic, LONG outer, LONG* info, LONG* counter) {
  // An empty container counts as true, so it does not make an AND chain fail.
  LONG r0 = 1;
  if (auto first = MethodOf(FirstChild())) {
    r0 = logic;  // the first child carries the chain of its siblings
    first->Evaluate(info, counter, &r0);
  }
  auto next = NextCondition(NextSibling());
  if (outer == 0) {
    if (!next) return r0;
    // Going in, 0 tells the next condition that it stands in an AND chain; coming out, it is that
    // condition's result.
    LONG r = 0;
    next->Evaluate(info, counter, &r);  // also when r0 is already 0
    return (r != 0 && r0 != 0) ? 1 : 0;
  }
  // An OR chain is decided by the first true member, so the next condition is not evaluated,
  // unlike in the AND chain above.
  if (r0 != 0) return 1;
  if (!next) return r0;
  LONG r = 1;
  next->Evaluate(info, counter, &r);
  return (r != 0 || r0 != 0) ? 1 : 0;
}

// pVal works both ways: the caller puts in the logic of the chain around this container and gets
// back the result. If the run is not entered, or the main type is neither 0 nor 1, the value stays
// as the caller set it.
HRESULT CConditions::Evaluate(LONG* info, LONG* counter, LONG* pVal) {
  if (!info || !counter || !pVal) return E_POINTER;
  return Guarded([&] {
    if (!EnterRun(*this, info, counter)) return S_OK;
    const LONG logic = MainType();
    if (logic == 0 || logic == 1) *pVal = Combine(logic, *pVal, info, counter);
    LogChange();
    return S_OK;
  });
}

HRESULT CConditions::EditProperties(IUnknown* pCmd, LONG) {
  if (!IsEditing(Document())) return E_FAIL;
  return editing_.RunDialog(dlg::Conditions, *this, pCmd, Self());
}

// --- the program ------------------------------------------------------------------------

ElementTagTable& CApplication::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_Application), &DeclareCommon);
  return table;
}

CApplication::CApplication() {
  SetType(elem::TypeProgramSimple);
  SetTagTable(Tags());
}

HRESULT CApplication::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::ProgramTip)), pVal); });
}

// Finds the conditions and the two branches that Execute works with. Execute does not search for
// them itself, so containers added later take part only after the next call.
HRESULT CApplication::SetSimPtr(ISimulator* pSimulator) {
  CMethod::SetSimPtr(pSimulator);
  return Guarded([&] {
    // Each hand-over finds the containers anew, so one removed since the
    // last simulation no longer runs.
    conditions_.Reset();
    then_.Reset();
    else_.Reset();
    IBasic* first = FirstChild();
    IVisitAll* walker = GetWalker();
    // Without children or a walker the three pointers stay empty.
    if (!first || !walker) return S_OK;
    const Bstr rule(u"{(T='101'102'105'203')}");
    if (FAILED(walker->start(first, route::Following, rule.Get()))) return S_OK;
    LONG count = 0;
    walker->GetCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IBasic> e;
      if (FAILED(walker->GetItem(i, e.ReleaseAndGetAddressOf())) || !e) continue;
      const LONG type = TypeOf(e.Get()), mainType = MainTypeOf(e.Get());
      // If several containers fit the same role, the last one found is kept. An actions container
      // with main type 1 or 2 becomes the "then" branch, one with 0 the "else" branch.
      if (type == elem::TypeConditions) {
        conditions_ = e;
      } else if (type == elem::TypeCaseLinkHolder || (type == elem::TypeActions && (mainType == 1 || mainType == 2))) {
        then_ = e;
      } else if (type == elem::TypeActions && mainType == 0) {
        else_ = e;
      }
    }
    return S_OK;
  });
}

HRESULT CApplication::Execute(LONG* info, LONG* counter) {
  if (!info || !counter) return E_POINTER;
  return Guarded([&] {
    if (!EnterRun(*this, info, counter)) return S_OK;
    auto run = [&](IBasic* branch) {
      if (auto m = MethodOf(branch)) m->Execute(info, counter);
    };
    // Without conditions only the "then" branch can run. After each step an info of 0 means that
    // the run has ended, so nothing more is started.
    if (!conditions_) {
      run(then_.Get());
      if (*info == 0) return S_OK;
    } else {
      // A start of 1 makes the container an "or" with any conditions after it.
      LONG result = 1;
      if (auto c = MethodOf(conditions_.Get())) c->Evaluate(info, counter, &result);
      if (*info == 0) return S_OK;
      run(result ? then_.Get() : else_.Get());
      if (*info == 0) return S_OK;
    }
    const LONG type = Type();
    // Only these two program types pass the run on to their next sibling; other types end here.
    if (type == elem::TypeProgramSub || type == elem::TypeProgramCase) {
      if (auto next = MethodOf(NextSibling())) next->Execute(info, counter);
    }
    return S_OK;
  });
}

}  // namespace kvo::server
