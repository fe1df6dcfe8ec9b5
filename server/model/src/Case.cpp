// The case element and the case value.

#include "kvo/server/Case.h"

#include "kvo/server/Guarded.h"
#include "LogicRun.h"
#include "kvo/com/Dispatch.h"
#include "kvo/server/Message.h"
#include "kvo/server/DialogProvider.h"
#include "kvo/server/Strings.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::QueryAs;
using kvo::com::Variant;
using namespace detail;

namespace {

// Simulates a multi-way branch: a case element asks its case values in turn, runs the first that
// matches or else its default, and then goes on to its next sibling. A shared base saves and
// resolves the link and builds the display text for both classes. SetSimPtr has to come before a
// run, since it collects the element's values and turns each value's constant into the variant
// that Matches compares with the linked resource.
void DeclareCase(TagRow& row) {
  xmlattr::Common(row.descriptor);
  xmlattr::Link1(row.descriptor);
}

void DeclareCaseValue(TagRow& row) {
  DeclareCase(row);
  xmlattr::Value(row.descriptor);
}

// The resource's value of a constant in its text form.
std::optional<Variant> ValueFromString(IRes* res, const std::string& text) {
  Bstr constant = Bstr::FromAnsi(text);
  BSTR in = constant.Get();
  Variant v;
  // The null test comes first, so callers can pass the outcome of a failed interface query
  // straight in.
  if (!res || FAILED(res->GetValueFromString(&in, &v))) return std::nullopt;
  return v;
}

}  // namespace

// --- the shared part -----------------------------------------------------------------

HRESULT CCaseBase::SaveFields(IArchive* archive) {
  // The link goes out ahead of the CMethod fields; LoadFields reads in the same order, so the two
  // must change together.
  const HRESULT hr = archive->WriteRef(LinkPtr());
  return SUCCEEDED(hr) ? CMethod::SaveFields(archive) : hr;
}

HRESULT CCaseBase::LoadFields(IArchive* archive, LONG version) {
  IBasic* link = nullptr;
  if (FAILED(archive->ReadRef(&link))) return E_FAIL;
  StoreLink(1, link);
  return CMethod::LoadFields(archive, version);
}

HRESULT CCaseBase::ResolveLinks(IXmlIdMap* map) {
  if (!map) return E_POINTER;
  return Guarded([&] {
    // An id of -1 means no link is pending, and the present link stays. An id the map cannot find
    // clears the link instead.
    if (PendingLink1Id() != -1) {
      IBasic* target = nullptr;
      if (FAILED(map->Lookup(PendingLink1Id(), &target))) target = nullptr;
      CMethod::put_Link(target);
    }
    // Done even when no id was pending, so the first child follows whatever link this element ends
    // up with.
    if (IBasic* child = FirstChild()) child->put_Link(LinkPtr());
    return S_OK;
  });
}

std::string CCaseBase::ExpandedText() {
  std::string text = Text();
  ReplaceAll(text, "%LT", LinkPtr() ? FormattedTextOf(LinkPtr(), 0) : std::string());
  return text;
}

HRESULT CCaseBase::GetFormattedText(LONG, BSTR* pText) {
  return Guarded([&] { return CopyOut(ExpandedText(), pText); });
}

HRESULT CCaseBase::GetTreeInfo(LONG, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                               IBasic** pChild, IBasic** pSibling) {
  return Guarded([&] {
    // Must run before the text is expanded: a case value may reset its constant here, and the tree
    // would otherwise show the old one.
    BeforeTreeInfo();
    const std::string text = ExpandedText();
    return PutTreeInfo(text, Icon(), static_cast<LONG>(TreeOverlay()), pType, pFlags, pIcon, pOverlay, pTreeText,
                       pChild, pSibling);
  });
}

// --- the case element -------------------------------------------------------------------

ElementTagTable& CCaseElement::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_CCase), &DeclareCase);
  return table;
}

CCaseElement::CCaseElement() {
  SetType(elem::TypeProgramCase);
  SetTagTable(Tags());
}

std::string CCaseElement::ExpandedText() {
  if (LinkPtr()) return CCaseBase::ExpandedText();
  std::string text = Text();
  ReplaceAll(text, "%LT", "?");
  return text;
}

HRESULT CCaseElement::SetSimPtr(ISimulator* pSimulator) {
  CMethod::SetSimPtr(pSimulator);
  return Guarded([&] {
    // Both members are rebuilt from nothing on each call, so values from an earlier run do not
    // linger. If the walk cannot start, the element has no values and no default.
    values_.clear();
    default_.Reset();
    IVisitAll* walker = GetWalker();
    const Bstr rule(u"{(T='102')}");
    if (!walker || FAILED(walker->start(Self(), route::Children, rule.Get()))) return S_OK;
    LONG count = 0;
    walker->GetCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IBasic> e;
      if (FAILED(walker->GetItem(i, e.ReleaseAndGetAddressOf())) || !e) continue;
      // Each new find pushes the former one into the list, so the last stays behind as the
      // default. Children A, B, C give values A, B and default C; a single child becomes the
      // default with an empty list.
      if (default_) values_.push_back(std::move(default_));
      default_ = std::move(e);
    }
    return S_OK;
  });
}

HRESULT CCaseElement::Execute(LONG* info, LONG* counter) {
  if (!info || !counter) return E_POINTER;
  return Guarded([&] {
    if (!EnterRun(*this, info, counter)) return S_OK;
    // Every element called tests the word for itself.
    IBasic* chosen = default_.Get();
    LONG result = 0;
    for (const auto& value : values_) {
      auto m = MethodOf(value.Get());
      if (!m) continue;
      // Evaluate may return without writing result, for instance when it has no resource. Result
      // is still 0 then, because the loop leaves at the first 1, so such a value counts as no
      // match.
      m->Evaluate(info, counter, &result);
      if (result == 1) {
        chosen = value.Get();
        break;
      }
    }
    // A case element holding only its default runs it and goes on, as the
    // controller's image runs the last case value as the default.
    if (auto branch = MethodOf(chosen)) branch->Execute(info, counter);
    // The rest of the program is reached through this call, whether or not a branch was found.
    if (auto next = MethodOf(NextSibling())) next->Execute(info, counter);
    return S_OK;
  });
}

// --- the case value ------------------------------------------------------------------------

ElementTagTable& CCaseValue::Tags() {
  static ElementTagTable table(ClassTagRows(CLSID_CaseValue), &DeclareCaseValue);
  return table;
}

CCaseValue::CCaseValue() {
  SetType(elem::TypeActions);
  SetTagTable(Tags());
}

HRESULT CCaseValue::GetValue(VARIANT* pValue) {
  if (!pValue) return E_POINTER;
  return Guarded([&] {
    if (auto v = ValueFromString(QueryAs<IRes>(LinkPtr()).Get(), Value())) {
      // The caller's variant must be initialised, as its old content is freed before the new value
      // moves in. When the constant cannot be converted, the variant is untouched and the result
      // is still S_OK.
      VariantClear(pValue);
      v->Detach(pValue);
    }
    return S_OK;
  });
}

std::string CCaseValue::ExpandedText() {
  std::string text = CCaseBase::ExpandedText();
  if (auto res = QueryAs<IRes>(LinkPtr())) {
    Bstr value = Bstr::FromAnsi(Value()), shown;
    BSTR in = value.Get();
    // If the resource cannot show the constant, the %V mark stays in the text.
    if (SUCCEEDED(res->GetValueString(&in, shown.Out()))) ReplaceAll(text, "%V", shown.Ansi());
  }
  return text;
}

void CCaseValue::BeforeTreeInfo() {
  IBasic* link = LinkPtr();
  if (TypeOf(link) != elem::TypeEnum) return;
  auto res = QueryAs<IRes>(link);
  const auto value = ValueFromString(res.Get(), Value());
  Variant max;
  if (!value || FAILED(res->GetMaxValue(&max))) return;
  // Reached when an enumeration has become shorter than the constant. With a maximum of 3,
  // constant 3 is kept and 5 is reset to "0", so merely showing the tree can change the project.
  if (value->ToI4().value_or(0) <= max.ToI4().value_or(0)) return;
  SetValueText("0");
  // The project changed: it must not be closed as if it had not.
  if (IDomaroDoc* doc = Document()) kvo::com::CallMethod(doc, kvo::doc::SetModified, {Variant(1)});
}

// Three outcomes: equal, not equal, and empty when the link offers no IRes to ask.
std::optional<bool> CCaseValue::Matches() {
  auto res = QueryAs<IRes>(LinkPtr());
  if (!res) return std::nullopt;
  LONG r = 0;
  res->IsValueEqual(&comparison_, &r);
  return r == 1;
}

HRESULT CCaseValue::GetTipText(LONG tipFlags, BSTR* pVal) {
  if (!(tipFlags & 8)) return CMethod::GetTipText(tipFlags, pVal);
  return Guarded([&] {
    const auto m = Matches();
    if (!m) return S_OK;  // nothing to compare with
    return CopyOut(LoadResString(*m ? str::ConditionHolds : str::ConditionFails), pVal);
  });
}

HRESULT CCaseValue::SetSimPtr(ISimulator* pSimulator) {
  CMethod::SetSimPtr(pSimulator);
  return Guarded([&] {
    // A constant that cannot be converted leaves the former comparison value in place.
    if (auto v = ValueFromString(QueryAs<IRes>(LinkPtr()).Get(), Value())) comparison_ = std::move(*v);
    return S_OK;
  });
}

// The early returns do not write pVal, so the caller must set it beforehand, as the case element
// does with 0.
HRESULT CCaseValue::Evaluate(LONG* info, LONG* counter, LONG* pVal) {
  if (!info || !counter || !pVal) return E_POINTER;
  return Guarded([&] {
    if (!EnterRun(*this, info, counter)) return S_OK;
    const auto m = Matches();
    if (!m) return S_OK;  // without a resource the value never matches
    {
      // The lock covers the suffix alone and is released before LogChange is called.
      auto lock = LockData();
      SetLogSuffix(LoadResString(*m ? str::ConditionHolds : str::ConditionFails));
    }
    if (!(*info & elem::UpdateQuietDecisions)) LogChange();
    *pVal = *m ? 1 : 0;
    return S_OK;
  });
}

HRESULT CCaseValue::Execute(LONG* info, LONG* counter) {
  if (!info || !counter) return E_POINTER;
  return Guarded([&] {
    if (!EnterRun(*this, info, counter)) return S_OK;
    if (auto branch = MethodOf(FirstChild())) branch->Execute(info, counter);
    return S_OK;
  });
}

HRESULT CCaseValue::EditProperties(IUnknown* pCmd, LONG) {
  auto res = QueryAs<IRes>(LinkPtr());
  if (!res) return E_FAIL;
  Bstr before;
  // Taken before the edit, because the undo record needs the properties as they were.
  get_Properties(before.Out());
  // The constants of the other values of the same case element; the
  // default's may be repeated.
  std::vector<std::string> taken;
  std::vector<IBasic*> values;
  for (auto e = ChildOf(ParentPtr()); e; e = SiblingOf(e.Get())) {
    if (TypeOf(e.Get()) == elem::TypeActions) values.push_back(e.Get());
  }
  // Drops the last value, the default, from the comparison. With constants 1, 2, 3, editing the
  // second value finds only 1 taken.
  if (!values.empty()) values.pop_back();
  for (IBasic* v : values) {
    if (v == Self()) continue;
    Bstr text;
    v->get_Value(text.Out());
    taken.push_back(text.Ansi());
  }
  for (;;) {
    Bstr current = Bstr::FromAnsi(Value()), chosen;
    BSTR in = current.Get();
    // A cancelled or empty edit ends here, before the element is changed or an undo record
    // written.
    if (FAILED(res->EditValue(&in, chosen.Out())) || chosen.Empty()) return E_FAIL;
    const std::string next = chosen.Ansi();
    if (std::find(taken.begin(), taken.end(), next) != taken.end()) {
      ShowMessage(LoadResString(str::ConstantInUse), MbOk | MbIconExclamation);
      continue;
    }
    SetValueText(next);
    editing_.WriteUndoRecord(*this, pCmd, before.Ansi());
    return S_OK;
  }
}

}  // namespace kvo::server
