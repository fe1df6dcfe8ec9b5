// Storing the selected function block or function link as a new entry of a
// library. The store cannot be undone: nothing goes to the undo store.

#include "LibraryDialogs.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CmdBase.h"

namespace kvo::server {

namespace {

template <class Manager>
class CCmdStore : public CCmdBase {
 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }

  HRESULT ExecuteCmd(LONG, LONG*) override {
    constexpr bool blocks = std::is_same_v<Manager, ICmdFBManager>;
    CCmdStoreDlg dialog(blocks ? LibraryKind::FunctionBlocks : LibraryKind::FunctionLinks);
    dialog.LoadValue(Primary(), Document());
    if (dialog.DoModal() != kvo::ui::IDOK) return S_OK;
    // The new entry is in the menus at once.
    if (const auto manager = LibraryManagerOf<Manager>(Document(), blocks ? kFBManagerName : kFLManagerName))
      manager->Reload();
    if (blocks) ShowStatusText();
    return S_OK;
  }
};

class CCmdStoreFB final : public CCmdStore<ICmdFBManager> {};
class CCmdStoreFL final : public CCmdStore<ICmdFLManager> {};

const ClassCreator kCreators[] = {
    {CLSID_CmdStoreFB, &kvo::com::CreateObject<CCmdStoreFB>},
    {CLSID_CmdStoreFL, &kvo::com::CreateObject<CCmdStoreFL>},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators);

}  // namespace

}  // namespace kvo::server
