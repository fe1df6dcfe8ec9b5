// Storing the selected function block or function link as a new entry of a
// library. The store cannot be undone: nothing goes to the undo store.

#include "EditCommands.h"
#include "LibraryDialogs.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CmdBase.h"
#include "kvo/server/commands/CommandLists.h"

namespace kvo::server {

namespace {

class CCmdStore : public CCmdBase {
 protected:
  explicit CCmdStore(LibraryKind kind) : kind_(kind) {}
  unsigned ElementsNeeded() const override { return NeedsPrimary; }

  HRESULT ExecuteCmd(LONG, LONG*) override {
    CCmdStoreDlg dialog(kind_);
    dialog.LoadValue(Primary(), Document());
    if (dialog.DoModal() != kvo::ui::IDOK) return S_OK;
    // The new entry is in the menus at once.
    if (kind_ == LibraryKind::FunctionLinks) {
      if (const auto manager = LinkManagerOf(Document())) manager->Reload();
      return S_OK;
    }
    if (const auto manager = BlockManagerOf(Document())) manager->Reload();
    ShowStatusText();
    return S_OK;
  }

 private:
  LibraryKind kind_;
};

class CCmdStoreFB final : public CCmdStore {
 public:
  CCmdStoreFB() : CCmdStore(LibraryKind::FunctionBlocks) {}
};

class CCmdStoreFL final : public CCmdStore {
 public:
  CCmdStoreFL() : CCmdStore(LibraryKind::FunctionLinks) {}
};

const ClassCreator kCreators[] = {
    {CLSID_CmdStoreFB, &kvo::com::CreateObject<CCmdStoreFB>},
    {CLSID_CmdStoreFL, &kvo::com::CreateObject<CCmdStoreFL>},
};
// The base's lines only; the managers are looked up when a store runs.
const CommandFormat kFormats[] = {
    {CLSID_CmdStoreFB, {}, {}, 1, {}},
    {CLSID_CmdStoreFL, {}, {}, 1, {}},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
