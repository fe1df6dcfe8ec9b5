// The commands that put library entries into the project: a function block
// inserted under the selected element, and a link between a dragged element
// and the one it was dropped on. Both claim their ids from their library
// manager, which builds their menus and makes their elements.

#include "EditCommands.h"
#include "LibraryShelf.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CommandLists.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/server/commands/MenuBuilder.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;

namespace {

// ---------------------------------------------------------------------------
// New function block

class CCmdNewFB final : public CElementRecordCmd {
 public:
  CCmdNewFB() : CElementRecordCmd(Kind::Created, Slot::Secondary) {}

  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    if (const HRESULT hr = CElementRecordCmd::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
    ComPtr<IUnknown> command;
    GetCmd(CLSID_CmdFBManager, command);
    manager_.Reset();
    if (command) command->QueryInterface(ICmdFBManager::iid, manager_.PutVoid());
    LONG count = 0;
    if (manager_)
      manager_->Init(baseId, Bstr::FromAnsi(Settings().popupPath).Get(), Settings().menuPosition, &count);
    if (count > 0) Store()->Register(GetUnknown(), count, Settings().infoFlags);
    return S_OK;
  }

  HRESULT TestMenu(IBasic* primary, LONG commandId, LONG* result) override {
    CElementRecordCmd::TestMenu(primary, commandId, result);
    return S_OK;
  }

  HRESULT SetupMenu(LONG_PTR menu) override {
    if (!manager_ || !MenuHost()) return S_OK;
    CMenuBuilder builder(MenuHost());
    if (const LONG_PTR popup = builder.FindOrCreatePopup(menu, Settings().popupPath)) manager_->AddToMenu(popup);
    return S_OK;
  }

 protected:
  // The ids come from the library manager.
  HRESULT Register() override { return S_OK; }
  unsigned ElementsNeeded() const override { return NeedsPrimary; }

  // "DESCRIBTION" (and "DESCRIPTION") stand for the entry's description.
  std::string ExpandMenuText(std::string_view text, LONG commandId) override {
    std::string expanded = CElementRecordCmd::ExpandMenuText(text, commandId);
    if (expanded.find("DESCRIBTION") == std::string::npos && expanded.find("DESCRIPTION") == std::string::npos)
      return expanded;
    Bstr description;
    if (manager_) manager_->GetDescription(commandId, description.Out());
    const std::string value = description.Ansi();
    ReplaceAll(expanded, "DESCRIBTION", value);
    ReplaceAll(expanded, "DESCRIPTION", value);
    return expanded;
  }

  HRESULT ExecuteCmd(LONG commandId, LONG*) override {
    if (!manager_) return S_OK;
    SetSecondary(nullptr);
    ComPtr<IBasic> block;
    manager_->CreateAndInsert(commandId, Primary(), block.ReleaseAndGetAddressOf());
    if (!block) return S_OK;
    SetSecondary(block.Get());
    WriteUndoRecord(block.Get());
    ShowStatusText();
    RefreshViews(1);
    SelectItem(block.Get(), true);
    return S_OK;
  }

 private:
  ComPtr<ICmdFBManager> manager_;
};

// ---------------------------------------------------------------------------
// New link

// The event kvocore sends after every executed menu command.
constexpr LONG kCommandExecuted = 5;

class CCmdNewFL final : public CLinkCmd {
 public:
  // Always enabled: what may be linked is decided at the drop.
  HRESULT TestMenu(IBasic*, LONG, LONG* result) override {
    if (!result) return E_POINTER;
    *result = 1;
    return S_OK;
  }

  HRESULT SetupMenu(LONG_PTR menu) override {
    const auto manager = Manager();
    if (manager && Primary() && Secondary() && !SameElement(Primary(), Secondary()))
      manager->AddToMenuFrom(BaseId(), Primary(), Secondary(), menu);
    return S_OK;
  }

  HRESULT Notify(LONG event) override {
    if (event == kCommandExecuted) SetDropModifier(0);
    return S_OK;
  }

 protected:
  // Not straight from a drop, the two change places.
  HRESULT ExecuteCmd(LONG commandId, LONG*) override {
    const auto manager = Manager();
    return manager ? MakeLink(manager.Get(), commandId, DropModifier() == 0) : S_OK;
  }
};

const ClassCreator kCreators[] = {
    {CLSID_CmdNewFB, &kvo::com::CreateObject<CCmdNewFB>},
    {CLSID_CmdNewFL, &kvo::com::CreateObject<CCmdNewFL>},
};
const CommandFormat kFormats[] = {
    {CLSID_CmdNewFB, {}, {}, 50, {CLSID_CmdFBManager}},  // the manager's entries and 50 more
    {CLSID_CmdNewFL, {}, {}, 50, {CLSID_CmdFLManager}},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
