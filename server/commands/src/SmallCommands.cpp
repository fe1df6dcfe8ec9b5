// Small commands on the selected element: open the function view, jump to
// the linked element, switch the logging mark, edit the run value, unlock
// a locked subtree, store the element into a definition file; and the
// lock-flag converter that unlocking uses.

#include <array>
#include <utility>

#include "CommandDialogs.h"
#include "EditCommands.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/FlagConverter.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;
namespace store = kvo::cmdstore;

namespace {

// Each lock bit and the permission it guards.
constexpr std::array<std::pair<ULONG, ULONG>, 9> kGuards{{
    {elem::FlagLockEditStaticData, elem::FlagEditStaticData},
    {elem::FlagLockEditNote, elem::FlagEditNote},
    {elem::FlagLockSort, elem::FlagSort},
    {elem::FlagLockMove, elem::FlagMove},
    {elem::FlagLockCopy, elem::FlagCopy},
    {elem::FlagLockDelete, elem::FlagDelete},
    {elem::FlagLockInsert, elem::FlagInsert},
    {elem::FlagLockEditValue, elem::FlagEditValue},
    {elem::FlagLockEditText, elem::FlagEditText},
}};

}  // namespace

// The lock bits themselves are never changed, only the permissions they guard, so a later call can
// tell again which permissions to take away. With FlagLockMove set, Unlock adds FlagMove and Lock
// removes it; a permission whose lock bit is clear stays as it was.
ULONG CFlagConverter::Convert(ULONG flags, LONG mode, LONG parentType) {
  ULONG result = flags;
  for (const auto& [lock, permission] : kGuards) {
    if (!(flags & lock)) continue;
    if (mode == Unlock) {
      // Any mode other than Unlock is handled as Lock. Under a parent of type TypeSettings,
      // locking leaves the permission to edit the value as it is.
      result |= permission;
    } else if (lock != elem::FlagLockEditValue || parentType != elem::TypeSettings) {
      result &= ~permission;
    }
  }
  return result;
}

HRESULT CFlagConverter::Apply(IBasic* start, LONG mode, std::string_view rule) const {
  if (!start) return E_POINTER;
  for (const ComPtr<IBasic>& element : SubtreeElements(start, rule)) {
    LONG flags = 0;
    element->get_flags(&flags);
    // The parent is looked up for each element, since the exception in Convert depends on the
    // direct parent and not on the start of the subtree.
    const ULONG converted = Convert(static_cast<ULONG>(flags), mode, TypeOf(ParentOf(element.Get()).Get()));
    element->put_flags(static_cast<LONG>(converted));
  }
  return S_OK;
}

namespace {

constexpr LONG kUnlockedIcon = 15;
constexpr LONG kLockedIcon = 16;

class CCmdOpen final : public CCmdBase {
 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    // CCmdInsert makes the same call after selecting a new function block.
    CallDocument(kvo::doc::OpenFunction, {Variant(true)});
    return S_OK;
  }
};

class CCmdJump final : public CCmdBase {
 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    // The main type decides which link is followed: 1 and 2 use get_Link, 5 and 6 use get_Link2.
    // For other types the target stays empty and is still passed to SelectItem.
    LONG mainType = 0;
    Primary()->get_MainType(&mainType);
    ComPtr<IBasic> target;
    if (mainType == 1 || mainType == 2) {
      Primary()->get_Link(target.ReleaseAndGetAddressOf());
    } else if (mainType == 5 || mainType == 6) {
      Primary()->get_Link2(target.ReleaseAndGetAddressOf());
    }
    SelectItem(target.Get(), true);
    return S_OK;
  }
};

class CCmdLogMark final : public CCmdBase {
 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    LONG flags = 0;
    Primary()->get_flags(&flags);
    // The current flag decides the direction, so running the command twice restores the mark. No
    // undo record is written.
    if (static_cast<ULONG>(flags) & elem::FlagLoggingOn) {
      Primary()->ResetFlag(static_cast<LONG>(elem::FlagLoggingOn));
    } else {
      Primary()->SetFlag(static_cast<LONG>(elem::FlagLoggingOn));
    }
    ShowStatusText();
    return S_OK;
  }
};

class CCmdValue final : public CCmdBase {
 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    // The temporary pointer from QueryAs lives until the full expression ends, so the document
    // interface stays referenced while the dialog call runs.
    ShowValueDialog(ValueDialog::RunValue, Primary(), kvo::com::QueryAs<IDomaroDoc>(Document()).Get());
    return S_OK;
  }
};

class CCmdStoreItem final : public CCmdBase {
 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    CStoreItemDlg dialog(Primary(), Document());
    // The result is not looked at: the command itself neither stores anything nor writes an undo
    // record or status text.
    dialog.DoModal();
    return S_OK;
  }
};

// The record: the command, the element and its help id before the unlock.
class CCmdUnlock final : public CCmdBase {
 public:
  // Undo locks and Redo unlocks; both read one store and write the same record to the other, so
  // the two can alternate any number of times.
  HRESULT Undo() override { return Replay(store::Undo, store::Redo, CFlagConverter::Lock); }
  HRESULT Redo() override { return Replay(store::Redo, store::Undo, CFlagConverter::Unlock); }

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    const ComPtr<IBasic> element(Primary());
    LONG helpId = 0;
    // Has to be read before Convert, which sets the help id to 0 when unlocking. With an id of 40,
    // the record keeps 40, Undo puts 40 back and Redo sets 0 again.
    element->get_HelpID(&helpId);
    Convert(element.Get(), CFlagConverter::Unlock, helpId);
    StoreUndoText();
    // Replay reads the element and then the help id, so they must be stored in this order.
    StorePtr(store::Undo, GetUnknown());
    StorePtr(store::Undo, element.Get());
    StoreLong(store::Undo, helpId);
    ShowStatusText();
    return S_OK;
  }

 private:
  static void Convert(IBasic* element, LONG mode, LONG helpId) {
    // The flags change in the whole subtree, but the icon and the help id only on the element
    // itself.
    CFlagConverter().Apply(element, mode);
    const bool unlock = mode == CFlagConverter::Unlock;
    element->put_Icon(unlock ? kUnlockedIcon : kLockedIcon);
    element->put_HelpID(unlock ? 0 : helpId);
  }
  HRESULT Replay(LONG from, LONG to, LONG mode) {
    ComPtr<IUnknown> loaded;
    if (const HRESULT hr = LoadPtr(from, loaded); FAILED(hr)) return hr;
    const ComPtr<IBasic> element = AsBasicElement(loaded);
    LONG helpId = 0;
    // The help id is read only when the element was loaded. On failure nothing has been changed or
    // written to the other store yet.
    if (!element || FAILED(LoadLong(from, helpId))) return E_FAIL;
    SetPrimary(element.Get());
    Convert(element.Get(), mode, helpId);
    StorePtr(to, GetUnknown());
    StorePtr(to, element.Get());
    // The loaded id is passed on, not the element's present one, which is 0 after an unlock;
    // otherwise the next Undo would have nothing to restore.
    StoreLong(to, helpId);
    StoreTextOf(to);
    return S_OK;
  }
};

const ClassCreator kCreators[] = {
    {CLSID_CmdOpen, &kvo::com::CreateObject<CCmdOpen>},
    {CLSID_CmdJump, &kvo::com::CreateObject<CCmdJump>},
    {CLSID_CmdLogMark, &kvo::com::CreateObject<CCmdLogMark>},
    {CLSID_CmdValue, &kvo::com::CreateObject<CCmdValue>},
    {CLSID_CmdUnlock, &kvo::com::CreateObject<CCmdUnlock>},
    {CLSID_CmdStoreItem, &kvo::com::CreateObject<CCmdStoreItem>},
};
// Initialising this constant registers the classes during static initialisation; its value is not
// used afterwards.
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators);

}  // namespace

}  // namespace kvo::server
