// The commands that edit case programs, whose branch is chosen by the value
// of one resource, the case variable: the link element that names the
// variable, new case values and value groups, and a condition given the
// variable and a constant of its type.
//
// The case program's link holder holds the link element; the element that
// link element links to is the case variable.

#include <string>
#include <vector>

#include "EditCommands.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CommandLists.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
namespace store = kvo::cmdstore;

namespace {

constexpr std::string_view kSameLinkType = "SAMELINKTYPE";
constexpr std::string_view kIsLinked = "ISLINKED";

// Walk routes.
constexpr LONG kAncestors = 2;   // the element and its ancestors
constexpr LONG kFollowing = 3;   // the element and its following siblings
constexpr LONG kChildren = 5;    // the element's children

std::string TypeRule(LONG type) { return "{(T='" + std::to_string(type) + "')}"; }

std::string PropertiesOf(IBasic* element) {
  Bstr text;
  if (element) element->get_Properties(text.Out());
  return text.Ansi();
}

void PutProperties(IBasic* element, const std::string& text) {
  // An empty text would wipe every field.
  if (element && !text.empty()) element->put_Properties(Bstr::FromAnsi(text).Get());
}

// The link holder of the case program at or above `element`. A case
// element has the case program's type number too but holds no link
// holder: the nearest element of that type that holds one is taken.
ComPtr<IBasic> LinkHolderAbove(IVisitAll* visit, IBasic* element) {
  for (const auto& program : WalkElements(visit, element, kAncestors, TypeRule(elem::TypeProgramCase))) {
    const auto holders = WalkElements(visit, program.Get(), kChildren, TypeRule(elem::TypeCaseLinkHolder));
    if (!holders.empty()) return holders.front();
  }
  return {};
}

// The case variable: what the holder's link element links to, or else the
// holder's own link.
ComPtr<IBasic> CaseVariable(IBasic* holder) {
  if (auto variable = LinkOf(FirstChildOf(holder).Get())) return variable;
  return LinkOf(holder);
}

// Moves the conditions of the cases that follow the link holder from one
// case variable to another, each with the constant it compares with.
void RelinkConditions(IVisitAll* visit, IBasic* holder, IBasic* from, IBasic* to) {
  for (const auto& caseElement : WalkElements(visit, holder, kFollowing, TypeRule(elem::TypeCase))) {
    const auto first = FirstChildOf(caseElement.Get());
    if (!first) continue;
    for (const auto& condition : WalkElements(visit, first.Get(), kChildren, TypeRule(elem::TypeCondition))) {
      if (const auto res = kvo::com::QueryAs<IRes>(from)) res->RemoveLink(condition.Get());
      if (const auto constant = FirstChildOf(condition.Get())) constant->put_Link(to);
      condition->put_Link(to);
    }
  }
}

// ---------------------------------------------------------------------------

// P the resource to link to, S the link holder whose link element is
// replaced. The record: the command, S, the link element taken out (or none).
class CCmdCaseLink final : public CDefinitionFileCmd {
 public:
  CCmdCaseLink() : CDefinitionFileCmd(Kind::Created, Slot::Secondary) {}
  HRESULT Undo() override { return Replay(store::Undo, store::Redo); }
  HRESULT Redo() override { return Replay(store::Redo, store::Undo); }

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary | NeedsSecondary; }

  bool TestRule(std::string_view rule) override {
    if (!rule.starts_with(kSameLinkType)) return CDefinitionFileCmd::TestRule(rule);
    if (!Primary() || !Secondary()) return false;
    const auto linkElement = FirstChildOf(Secondary());
    if (!linkElement) return true;
    // A link element that links nowhere keeps no type to match.
    const auto variable = LinkOf(linkElement.Get());
    return !variable || TypeOf(variable.Get()) == TypeOf(Primary());
  }

  HRESULT ExecuteCmd(LONG, LONG*) override {
    const ComPtr<IBasic> variable(Primary()), holder(Secondary());
    // The new link element is made first: when it cannot be, the old one stays.
    ComPtr<IBasic> created;
    if (ReadOwnDefinition(created) != Read::Done) return S_OK;
    const auto old = FirstChildOf(holder.Get());
    const auto oldVariable = LinkOf(old.Get());
    StoreUndoText();
    StorePtr(store::Undo, GetUnknown());
    StorePtr(store::Undo, holder.Get());
    if (old) old->Delete();
    StorePtr(store::Undo, old.Get());
    // First in the holder, where undo and redo take it from.
    holder->InsertChild(created.Get(), FirstChildOf(holder.Get()).Get());
    created->put_Link(variable.Get());
    // The cases compare the new variable from now on, as after a redo.
    RelinkConditions(GetVisitAll(), holder.Get(), oldVariable.Get(), variable.Get());
    ShowStatusText();
    return S_OK;
  }

 private:
  // Takes out the link element in place and puts back the one the record
  // holds, moving the conditions of the cases to its variable.
  HRESULT Replay(LONG from, LONG to) {
    StorePtr(to, GetUnknown());
    ComPtr<IUnknown> loaded;
    LoadPtr(from, loaded);
    const auto holder = AsBasicElement(loaded);
    StorePtr(to, holder.Get());
    const auto current = FirstChildOf(holder.Get());
    const auto currentVariable = LinkOf(current.Get());
    if (current) current->Delete();
    StorePtr(to, current.Get());
    LoadPtr(from, loaded);
    if (const auto back = AsBasicElement(loaded); back && holder) {
      back->UnDelete();
      RelinkConditions(GetVisitAll(), holder.Get(), currentVariable.Get(), LinkOf(back.Get()).Get());
    }
    SetSecondary(holder.Get());
    StoreTextOf(to);
    return holder ? S_OK : E_FAIL;
  }
};

// P the case element that holds the case values; the new value goes just
// before the last one, which stays the default.
class CCmdCaseNewValue final : public CDefinitionFileCmd {
 public:
  CCmdCaseNewValue() : CDefinitionFileCmd(Kind::Created, Slot::Secondary) {}

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }

  bool TestRule(std::string_view rule) override {
    if (!rule.starts_with(kIsLinked)) return CDefinitionFileCmd::TestRule(rule);
    return Primary() && FirstChildOf(LinkHolderAbove(GetVisitAll(), Primary()).Get());
  }

  HRESULT ExecuteCmd(LONG, LONG*) override {
    const ComPtr<IBasic> values(Primary());
    const auto found = WalkElements(GetVisitAll(), values.Get(), kChildren, TypeRule(elem::TypeActions));
    if (found.empty()) return S_OK;
    ComPtr<IBasic> value;
    if (const Read read = ReadOwnDefinition(value); read != Read::Done) {
      if (read == Read::Unreadable) RefreshViews(1);
      return E_FAIL;
    }
    values->InsertChild(value.Get(), found.back().Get());
    value->put_Link(LinkOf(values.Get()).Get());
    const auto properties = kvo::com::QueryAs<IProperties>(value.Get());
    if (properties && SUCCEEDED(properties->Edit(nullptr, Document(), GetUnknown(), 1))) {
      WriteUndoRecord(value.Get());
      ShowStatusText();
      RefreshViews(1);
      return S_OK;
    }
    // Cancelled: the value goes again and nothing is recorded.
    value->Delete();
    RefreshViews(1);
    return E_FAIL;
  }
};

// P the case element; the group goes before its first case value.
class CCmdCaseNewValueGroup final : public CDefinitionFileCmd {
 public:
  CCmdCaseNewValueGroup() : CDefinitionFileCmd(Kind::Created, Slot::Secondary) {}

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }

  HRESULT ExecuteCmd(LONG, LONG*) override {
    ComPtr<IBasic> group;
    if (const Read read = ReadOwnDefinition(group); read != Read::Done)
      return read == Read::Unreadable ? S_OK : E_FAIL;
    SetSecondary(group.Get());
    const auto found = WalkElements(GetVisitAll(), Primary(), kChildren, TypeRule(elem::TypeActions));
    if (found.empty()) return S_OK;
    Primary()->InsertChild(group.Get(), found.front().Get());
    WriteUndoRecord(group.Get());
    ShowStatusText();
    return S_OK;
  }
};

// ---------------------------------------------------------------------------
// The case variable given to an element

// The store handed to the element's property dialog: while the dialog runs
// it only notes whether the element wrote its record, which tells a
// confirmed dialog from a cancelled one; otherwise it is the command
// store, which the element keeps for its own later undo and redo.
class CEditProbe final : public kvo::com::ComObject<ICmdStore> {
 public:
  void Attach(ICmdStore* store) { store_ = store; }
  void StartProbe() {
    probing_ = true;
    wrote_ = false;
  }
  // Whether the element wrote a record since StartProbe; ends the probe.
  bool EndProbe() {
    probing_ = false;
    return wrote_;
  }

  HRESULT Register(IUnknown* pCmd, LONG idCount, LONG infoFlags) override {
    return store_ ? store_->Register(pCmd, idCount, infoFlags) : E_FAIL;
  }
  HRESULT RegisterCLSID(IUnknown* pCmd, REFCLSID clsid) override {
    return store_ ? store_->RegisterCLSID(pCmd, clsid) : E_FAIL;
  }
  HRESULT LoadLong(LONG which, LONG* value) override { return store_ ? store_->LoadLong(which, value) : E_FAIL; }
  HRESULT LoadString(LONG which, BSTR* text) override { return store_ ? store_->LoadString(which, text) : E_FAIL; }
  HRESULT StoreLong(LONG which, LONG value) override {
    return Probed() ? S_OK : store_->StoreLong(which, value);
  }
  HRESULT StoreString(LONG which, BSTR text) override {
    return Probed() ? S_OK : store_->StoreString(which, text);
  }
  HRESULT GetCmd(REFCLSID clsid, IUnknown** pCmd) override { return store_ ? store_->GetCmd(clsid, pCmd) : E_FAIL; }
  HRESULT RegisterAccKey(IUnknown* pCmd, LONG vKey, LONG modifier) override {
    return store_ ? store_->RegisterAccKey(pCmd, vKey, modifier) : E_FAIL;
  }
  HRESULT StorePtr(LONG which, IUnknown* object) override {
    return Probed() ? S_OK : store_->StorePtr(which, object);
  }
  HRESULT LoadPtr(LONG which, IUnknown** object) override { return store_ ? store_->LoadPtr(which, object) : E_FAIL; }
  HRESULT StoreUndoText(BSTR text) override { return Probed() ? S_OK : store_->StoreUndoText(text); }
  HRESULT StoreRedoText(BSTR text) override { return Probed() ? S_OK : store_->StoreRedoText(text); }

 private:
  // True while probing (the write is noted and dropped) or without a store.
  bool Probed() {
    if (probing_) wrote_ = true;
    return probing_ || !store_;
  }
  ICmdStore* store_ = nullptr;  // kvocore holds the command
  bool probing_ = false;
  bool wrote_ = false;
};

// P the element (a condition of a case) that compares the case variable
// with a constant. The record, in both directions: a count n, the n
// constants added, P with its Link and Link2, P's properties text, and the
// element its constant is with that element's properties text.
class CCmdCaseSetVar final : public CDefinitionFileCmd {
 public:
  CCmdCaseSetVar() : CDefinitionFileCmd(Kind::Created, Slot::Primary) {
    probe_ = kvo::com::MakeObject<CEditProbe>();
  }
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    const HRESULT hr = CDefinitionFileCmd::SetupCmd(store, document, baseId);
    probe_->Attach(Store());
    return hr;
  }
  HRESULT Undo() override { return Replay(store::Undo, store::Redo, false); }
  HRESULT Redo() override { return Replay(store::Redo, store::Undo, true); }

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }

  HRESULT ExecuteCmd(LONG, LONG*) override {
    const ComPtr<IBasic> element(Primary());
    const auto variable = CaseVariable(LinkHolderAbove(GetVisitAll(), element.Get()).Get());
    if (!variable) return S_OK;
    const LONG type = TypeOf(variable.Get());
    State before = StateOf(element.Get());
    ComPtr<IBasic> added;
    if (WalkElements(GetVisitAll(), element.Get(), kChildren, TypeRule(type)).empty()) {
      switch (ReadDefinition("m" + std::to_string(type) + ".def", added)) {
        case Read::Done:
          element->InsertChild(added.Get(), nullptr);
          element->put_Link2(added.Get());
          element->put_Link(variable.Get());
          added->put_Link(variable.Get());
          break;
        case Read::Unreadable:
          break;
        case Read::NoElement:
          return E_FAIL;
      }
    }
    // The dialog shows and changes the constant now in place.
    before.operand = Link2Of(element.Get());
    before.operandProperties = PropertiesOf(before.operand.Get());
    RefreshViews(1);
    probe_->StartProbe();
    if (const auto properties = kvo::com::QueryAs<IProperties>(element.Get()))
      properties->Edit(probe_.Get(), Document(), GetUnknown(), 0);
    if (!probe_->EndProbe()) {
      // Not confirmed: the element is as it was.
      if (added) added->Remove();
      RestoreLinks(element.Get(), before);
      RefreshViews(1);
      return S_OK;
    }
    ShowStatusText();
    StoreUndoText();
    StorePtr(store::Undo, GetUnknown());
    StoreLong(store::Undo, added ? 1 : 0);
    if (added) StorePtr(store::Undo, added.Get());
    Write(store::Undo, element.Get(), before);
    return S_OK;
  }

 private:
  struct State {
    ComPtr<IBasic> link, link2;
    std::string properties;
    ComPtr<IBasic> operand;
    std::string operandProperties;
  };

  static State StateOf(IBasic* element) {
    State state{LinkOf(element), Link2Of(element), PropertiesOf(element), {}, {}};
    state.operand = state.link2;
    state.operandProperties = PropertiesOf(state.operand.Get());
    return state;
  }

  static void RestoreLinks(IBasic* element, const State& state) {
    element->put_Link(state.link.Get());
    element->put_Link2(state.link2.Get());
  }

  void Write(LONG to, IBasic* element, const State& state) {
    StorePtr(to, element);
    StorePtr(to, state.link.Get());
    StorePtr(to, state.link2.Get());
    StoreString(to, state.properties);
    StorePtr(to, state.operand.Get());
    StoreString(to, state.operandProperties);
  }

  HRESULT Replay(LONG from, LONG to, bool restore) {
    LONG count = 0;
    if (const HRESULT hr = LoadLong(from, count); FAILED(hr)) return hr;
    std::vector<ComPtr<IBasic>> constants;
    for (LONG i = 0; i < count; ++i) constants.push_back(LoadElement(from));
    const auto element = LoadElement(from);
    State saved;
    saved.link = LoadElement(from);
    saved.link2 = LoadElement(from);
    LoadString(from, saved.properties);
    saved.operand = LoadElement(from);
    LoadString(from, saved.operandProperties);

    StorePtr(to, GetUnknown());
    StoreLong(to, count);
    for (const auto& constant : constants) StorePtr(to, constant.Get());
    if (element) {
      State now = StateOf(element.Get());
      now.operand = saved.operand;
      now.operandProperties = PropertiesOf(saved.operand.Get());
      Write(to, element.Get(), now);
    }
    StoreTextOf(to);
    if (!element) return E_FAIL;

    // A resource takes the elements that use it along when it is deleted:
    // the element lets go of a constant before it goes, and takes it up
    // only once it is back.
    auto constantsTo = [&](bool back) {
      for (const auto& constant : constants) {
        if (constant) back ? constant->UnDelete() : constant->Delete();
      }
    };
    if (restore) constantsTo(true);
    PutProperties(element.Get(), saved.properties);
    PutProperties(saved.operand.Get(), saved.operandProperties);
    RestoreLinks(element.Get(), saved);
    if (!restore) constantsTo(false);
    SetPrimary(element.Get());
    return S_OK;
  }

  ComPtr<IBasic> LoadElement(LONG from) {
    ComPtr<IUnknown> loaded;
    LoadPtr(from, loaded);
    return AsBasicElement(loaded);
  }

  ComPtr<CEditProbe> probe_;
};

const ClassCreator kCreators[] = {
    {CLSID_CmdCaseLink, &kvo::com::CreateObject<CCmdCaseLink>},
    {CLSID_CmdCaseSetVar, &kvo::com::CreateObject<CCmdCaseSetVar>},
    {CLSID_CmdCaseNewValueGroup, &kvo::com::CreateObject<CCmdCaseNewValueGroup>},
    {CLSID_CmdCaseNewValue, &kvo::com::CreateObject<CCmdCaseNewValue>},
};
const CommandFormat kFormats[] = {
    {CLSID_CmdCaseLink, {SettingKind::FileName}, {std::string(kSameLinkType)}, 1, {}},
    // The set-variable command reads a file name it never uses.
    {CLSID_CmdCaseSetVar, {SettingKind::Text}, {}, 1, {}},
    {CLSID_CmdCaseNewValueGroup, {SettingKind::FileName}, {}, 1, {}},
    {CLSID_CmdCaseNewValue, {SettingKind::FileName}, {std::string(kIsLinked)}, 1, {}},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
