// The commands that change the shape of the tree: insert from a definition
// file, delete, and the drops that move an element to a new parent, after
// the drop target or among its siblings.

#include "EditCommands.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CommandLists.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
namespace store = kvo::cmdstore;

namespace {

constexpr std::string_view kNotMe = "NOTME";

// ---------------------------------------------------------------------------

class CCmdInsert final : public CDefinitionFileCmd {
 public:
  CCmdInsert() : CDefinitionFileCmd(Kind::Created, Slot::Secondary) {}

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    ComPtr<IBasic> created;
    if (const HRESULT hr = CreateFromFile(created); FAILED(hr)) return hr;
    if (const HRESULT hr = Primary()->InsertChild(created.Get(), nullptr); FAILED(hr)) return hr;
    WriteUndoRecord(created.Get());
    ShowStatusText();
    if (TypeOf(created.Get()) == elem::TypeFunctionBlock) {
      RefreshViews(1);
      SelectItem(created.Get(), true);
      CallDocument(kvo::doc::OpenFunction, {Variant(true)});
    }
    return S_OK;
  }
};

class CCmdDelete final : public CElementRecordCmd {
 public:
  CCmdDelete() : CElementRecordCmd(Kind::Deleted, Slot::Primary) {}

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    const ComPtr<IBasic> element(Primary());
    WriteUndoRecord(element.Get());
    const ComPtr<IBasic> previous = PrevSiblingOf(element.Get());
    element->Delete();
    RefreshViews(1);
    SelectItem(previous.Get(), true);
    ShowStatusText();
    return S_OK;
  }
};

// ---------------------------------------------------------------------------
// Drops

// A drop command: P the dragged element, S the drop target. A target inside
// the dragged element's own subtree is refused whatever its type: the move
// would cut the subtree off the tree.
class CDropCmd : public CCmdBase {
 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary | NeedsSecondary; }
  bool TargetInsideDragged() { return IsWithin(Secondary(), Primary()); }

  // Reads an element of a record and keeps it as P.
  ComPtr<IBasic> LoadElement(LONG from) {
    ComPtr<IUnknown> loaded;
    LoadPtr(from, loaded);
    auto element = AsBasicElement(loaded);
    if (element) SetPrimary(element.Get());
    return element;
  }
  ComPtr<IBasic> LoadNeighbour(LONG from) {
    ComPtr<IUnknown> loaded;
    LoadPtr(from, loaded);
    return AsBasicElement(loaded);
  }
  // A refused insert leaves the element where it was, never outside the tree.
  static void PutBack(IBasic* element, IBasic* parent, IBasic* next) {
    if (!ParentOf(element) && parent) parent->InsertChild(element, next);
  }
};

// Moves to a new place; the record keeps the element, its parent and its
// next sibling before the change.
class CMoveCmd : public CDropCmd {
 public:
  HRESULT Undo() override { return Replay(store::Undo, store::Redo); }
  HRESULT Redo() override { return Replay(store::Redo, store::Undo); }

 protected:
  virtual HRESULT Place(IBasic* dragged, IBasic* target) = 0;

  HRESULT ExecuteCmd(LONG, LONG*) override {
    if (TargetInsideDragged()) return E_FAIL;
    const ComPtr<IBasic> dragged(Primary()), target(Secondary());
    const ComPtr<IBasic> parent = ParentOf(dragged.Get()), next = NextSiblingOf(dragged.Get());
    WritePlace(store::Undo, dragged.Get());
    ShowStatusText();
    dragged->Remove();
    const HRESULT hr = Place(dragged.Get(), target.Get());
    if (FAILED(hr)) PutBack(dragged.Get(), parent.Get(), next.Get());
    return hr;
  }

  // True when the dragged element is neither the drop target nor one of
  // its ancestors.
  bool TestRule(std::string_view rule) override {
    if (!rule.starts_with(kNotMe)) return CDropCmd::TestRule(rule);
    IVisitAll* visit = GetVisitAll();
    if (!Primary() || !Secondary() || !visit) return false;
    if (FAILED(visit->start(Secondary(), 2, Bstr(u"").Get()))) return false;
    LONG count = 0;
    visit->GetCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IBasic> item;
      if (FAILED(visit->GetItem(i, item.ReleaseAndGetAddressOf()))) return false;
      if (SameElement(item.Get(), Primary())) return false;
    }
    return true;
  }

 private:
  void WritePlace(LONG to, IBasic* element) {
    StorePtr(to, GetUnknown());
    StorePtr(to, element);
    StorePtr(to, ParentOf(element).Get());
    StorePtr(to, NextSiblingOf(element).Get());
    StoreTextOf(to);
  }
  HRESULT Replay(LONG from, LONG to) {
    const ComPtr<IBasic> element = LoadElement(from);
    if (!element) return E_FAIL;
    WritePlace(to, element.Get());
    const ComPtr<IBasic> parent = LoadNeighbour(from);
    const ComPtr<IBasic> next = LoadNeighbour(from);
    if (!parent) return E_FAIL;
    element->Remove();
    return parent->InsertChild(element.Get(), next.Get());
  }
};

class CCmdMove final : public CMoveCmd {
 protected:
  HRESULT Place(IBasic* dragged, IBasic* target) override { return target->InsertChild(dragged, nullptr); }
};

class CCmdMoveSort final : public CMoveCmd {
 protected:
  HRESULT Place(IBasic* dragged, IBasic* target) override { return target->InsertSiblingAfter(dragged, target); }
};

// Reorders among siblings; the record keeps the element, its next sibling
// and its parent before the change.
class CCmdSort final : public CDropCmd {
 public:
  HRESULT Undo() override { return Replay(store::Undo, store::Redo); }
  HRESULT Redo() override { return Replay(store::Redo, store::Undo); }

 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    if (TargetInsideDragged()) return E_FAIL;
    const ComPtr<IBasic> dragged(Primary()), target(Secondary());
    const ComPtr<IBasic> next = NextSiblingOf(dragged.Get()), parent = ParentOf(dragged.Get());
    StorePtr(store::Undo, GetUnknown());
    StorePtr(store::Undo, dragged.Get());
    StorePtr(store::Undo, next.Get());
    StorePtr(store::Undo, parent.Get());
    dragged->Remove();
    // Dropped on its next sibling the two swap; otherwise it goes before the target.
    const HRESULT hr = SameElement(target.Get(), next.Get()) ? target->InsertSiblingAfter(dragged.Get(), next.Get())
                                                              : target->InsertSibling(dragged.Get(), target.Get());
    if (FAILED(hr)) PutBack(dragged.Get(), parent.Get(), next.Get());
    StoreUndoText();
    ShowStatusText();
    return S_OK;
  }

 private:
  HRESULT Replay(LONG from, LONG to) {
    const ComPtr<IBasic> element = LoadElement(from);
    if (!element) return E_FAIL;
    const ComPtr<IBasic> next = LoadNeighbour(from);
    const ComPtr<IBasic> parent = LoadNeighbour(from);
    const ComPtr<IBasic> currentNext = NextSiblingOf(element.Get());
    if (parent) {
      element->Remove();
      parent->InsertChild(element.Get(), next.Get());
    }
    StorePtr(to, GetUnknown());
    StorePtr(to, element.Get());
    StorePtr(to, currentNext.Get());
    StorePtr(to, parent.Get());
    StoreTextOf(to);
    return S_OK;
  }
};

const ClassCreator kCreators[] = {
    {CLSID_CmdInsert, &kvo::com::CreateObject<CCmdInsert>},
    {CLSID_CmdDelete, &kvo::com::CreateObject<CCmdDelete>},
    {CLSID_CmdMove, &kvo::com::CreateObject<CCmdMove>},
    {CLSID_CmdMoveSort, &kvo::com::CreateObject<CCmdMoveSort>},
    {CLSID_CmdSort, &kvo::com::CreateObject<CCmdSort>},
};
const CommandFormat kFormats[] = {
    {CLSID_CmdInsert, {SettingKind::FileName}, {}, 1, {}},
    {CLSID_CmdMove, {}, {std::string(kNotMe)}, 1, {}},
    {CLSID_CmdMoveSort, {}, {std::string(kNotMe)}, 1, {}},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
