#pragma once
// kvocore's one class: the command store that commands read their settings
// from and write their undo and redo records to (ICmdStore), and the
// dispatcher that the editor hands every command action to (ICmdHandler).

#include <map>
#include <string>
#include <vector>

#include "kvo/cmdhandler/LineStore.h"
#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/CmdStore.h"
#include "kvo/interfaces/CmdUi.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::cmdhandler {

// Info flags of a command slot.
inline constexpr LONG SlotDrag = 0x1;
inline constexpr LONG SlotMenu = 0x2;
inline constexpr LONG SlotContext = 0x4;
inline constexpr LONG SlotDoubleClick = 0x20;

// Strings of the library.
inline constexpr const char* kVersionText = "3000";                              // 57345
inline constexpr const char* kNothingToRedo = "Der er intet at udf\xF8re igen";  // 101
inline constexpr const char* kNothingToUndo = "Der er intet at fortryde";        // 102

class CCmdHandler final : public kvo::com::ComObject<ICmdHandler, ICmdStore> {
 public:
  CCmdHandler() = default;
  ~CCmdHandler() override;

  // --- ICmdHandler ---
  HRESULT Init(IUnknown* pDoc, LONG baseId) override;
  HRESULT TestMenu(LONG_PTR cmdUI) override;
  HRESULT TestDrag(IUnknown* primary, IUnknown* secondary, LONG modifier, LONG* result) override;
  HRESULT TestUndo(LONG_PTR cmdUI) override;
  HRESULT TestRedo(LONG_PTR cmdUI) override;
  HRESULT Clear() override;
  HRESULT ExecuteMenu(LONG id) override;
  HRESULT ExecuteDrop(IUnknown* primary, IUnknown* secondary, LONG modifier, LONG_PTR point, LONG* result) override;
  HRESULT ExecuteContext(IUnknown* primary, LONG_PTR point) override;
  HRESULT ExecuteHotKey(LONG_PTR message, LONG* handled) override;
  HRESULT ExecuteDobbeltClick(LONG* handled) override;
  HRESULT undo() override;
  HRESULT redo() override;
  HRESULT Notify(LONG event) override;
  HRESULT GetCommandTip(LONG id, BSTR* text) override;

  // --- ICmdStore ---
  HRESULT Register(IUnknown* pCmd, LONG idCount, LONG infoFlags) override;
  HRESULT RegisterCLSID(IUnknown* pCmd, REFCLSID clsid) override;
  HRESULT LoadLong(LONG store, LONG* value) override;
  HRESULT LoadString(LONG store, BSTR* text) override;
  HRESULT StoreLong(LONG store, LONG value) override;
  HRESULT StoreString(LONG store, BSTR text) override;
  HRESULT GetCmd(REFCLSID clsid, IUnknown** pCmd) override;
  HRESULT RegisterAccKey(IUnknown* pCmd, LONG vKey, LONG modifier) override;
  HRESULT StorePtr(LONG store, IUnknown* object) override;
  HRESULT LoadPtr(LONG store, IUnknown** object) override;
  HRESULT StoreUndoText(BSTR text) override;
  HRESULT StoreRedoText(BSTR text) override;

  // For tests: the lines of store 1, 2 or 4 as text, and the text lists.
  std::vector<std::string> Lines(LONG store) const;
  const std::vector<std::string>& UndoTexts() const { return undo_.texts; }
  const std::vector<std::string>& RedoTexts() const { return redo_.texts; }
  std::size_t SlotCount() const { return slots_.size(); }

 private:
  // One direction of the record stores: its lines and its texts.
  struct Records {
    LineStore lines;
    std::vector<std::string> texts;
    void Clear() {
      lines.Clear();
      texts.clear();
    }
  };
  struct Slot {
    kvo::com::ComPtr<ICommand> command;  // one reference per slot
    IUnknown* identity = nullptr;        // as registered
    LONG flags = 0;
  };
  struct Key {
    LONG key = 0;
    IUnknown* command = nullptr;
  };
  // What a command's set-up added, to take it back when the set-up broke off.
  struct Registrations {
    std::size_t slots = 0, drag = 0, doubleClick = 0, keys = 0;
  };

  LineStore* StoreOf(LONG store);  // 1, 2 or 4; null for any other
  Records* RecordsOf(LONG store);  // 2 or 4; null for any other
  // The line at the read index of a store. No line: E_INVALIDARG past the
  // end (the index has moved on all the same), S_OK for a store number
  // that has no lines.
  HRESULT NextLine(LONG store, LineStore::Line** line);

  // Closes the record a command wrote into `records` since it held
  // `oldSize` lines and `oldTexts` texts: appends the start index, and an
  // empty text when the command gave none, so texts stay paired with records.
  static bool CloseRecord(Records& records, std::size_t oldSize, std::size_t oldTexts);
  // Undo (from 2 to 4) or redo (from 4 to 2).
  HRESULT Replay(Records& from, Records& to, bool undoing);
  HRESULT TestReplay(const Records& records, LONG_PTR cmdUI, const char* nothingText);

  void ReadCommandLists();
  void CreateCommands();
  Registrations Mark() const;
  void TakeBack(const Registrations& mark, IUnknown* command);
  static void TwoBeeps();

  ICommand* CommandOfId(LONG id) const;  // null outside the slots
  LONG IdOf(IUnknown* command) const;    // the command's last id, or -1
  kvo::com::ComPtr<IBasic> Selected() const;
  LONG Mode() const;
  void RefreshViews(LONG hint);
  void SetStatusText(const std::string& text);
  void SetMessageMap(const std::string& text, LONG id);
  // The slots of a list, the first of each command only.
  std::vector<std::size_t> EachCommandOnce(const std::vector<std::size_t>& slotList) const;
  // Runs the command with its last id when its menu state is enabled.
  bool RunIfEnabled(IBasic* selected, IUnknown* command);

  LONG baseId_ = -1;
  LineStore settings_;
  Records undo_, redo_;
  std::vector<Slot> slots_;
  std::vector<std::size_t> dragList_, doubleClickList_;  // slots registered for drag, double click
  std::map<IUnknown*, LONG> idOf_;                       // the id each command registered last
  std::vector<Key> keys_;
  std::map<std::string, IUnknown*> classes_;  // upper-case braced form, no reference
  kvo::com::ComPtr<IDispatch> document_;
  kvo::com::ComPtr<IMenuHost> menus_;
  bool settingsOverrun_ = false;  // a read went past the end of store 1
};

// Forgets that a handler of this process was initialised, so that a test
// binary can initialise handlers in several tests.
void ResetInitialisedForTesting();

}  // namespace kvo::cmdhandler
