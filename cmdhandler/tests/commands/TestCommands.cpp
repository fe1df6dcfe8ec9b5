// The command classes of the dispatcher's tests (see TestCommands.h).

#include "TestCommands.h"

#include <string>

#include "kvo/com/Dispatch.h"
#include "kvo/com/Module.h"
#include "kvo/interfaces/CmdStore.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/ui/Menu.h"

namespace {

using namespace kvo::com;
using namespace kvo::testcmd;

// One class plays every scripted behaviour, chosen by the settings it loads. SetupCmd has to
// succeed before Execute, Undo or Redo write records, because they use store_ unchecked.
class TestCommand : public ComObject<ICommand> {
 public:
  // The destructor body runs before the members are destroyed, so the name and journal are still
  // usable here.
  ~TestCommand() override { Log("destroyed", 0); }

  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    baseId_ = baseId;
    // Like the command base: the store is used, not held, by these tests.
    if (FAILED(store->QueryInterface(ICmdStore::iid, reinterpret_cast<void**>(&store_)))) return E_NOINTERFACE;
    // From here on store_ is only borrowed: whoever owns the store must keep it alive while this
    // command can still be called.
    store_->Release();
    ComPtr<IDispatch> doc;
    // The result is not checked; without this interface doc stays null and the command runs
    // without a journal.
    document->QueryInterface(IDomaroDoc::iid, doc.PutVoid());
    if (doc) {
      Variant journal;
      CallMethod(doc.Get(), kvo::doc::GetObject, {Variant::Ansi(kJournalName)}, &journal);
      if (journal.vt == VT_UNKNOWN && journal.punkVal)
        journal.punkVal->QueryInterface(ITestJournal::iid, journal_.PutVoid());
    }
    // A list that ends early leaves the remaining settings at their defaults,
    // as the command base does.
    Bstr name;
    // Each load takes the next line of store 1, so the order of these ten loads is the file
    // format.
    store_->LoadString(1, name.Out());
    name_ = name.Ansi();
    // count starts at 1, so a list that holds only a name still registers one id.
    LONG count = 1, flags = 0, vKey = 0, modifier = 0, registerClass = 0;
    store_->LoadLong(1, &count);
    store_->LoadLong(1, &flags);
    store_->LoadLong(1, &vKey);
    store_->LoadLong(1, &modifier);
    store_->LoadLong(1, &menuState_);
    store_->LoadLong(1, &dragEffect_);
    store_->LoadLong(1, &menuEntries_);
    store_->LoadLong(1, &executeMode_);
    store_->LoadLong(1, &registerClass);
    store_->Register(this, count, flags);
    // Key 0 means that the command has no accelerator.
    if (vKey != 0) store_->RegisterAccKey(this, vKey, modifier);
    if (registerClass) store_->RegisterCLSID(this, CLSID_TestCommand);
    // Logged last, since the name and the journal must be in place first.
    Log("setup", baseId);
    return S_OK;
  }
  HRESULT TestMenu(IBasic* primary, LONG id, LONG* result) override {
    Log("testmenu", id);
    *result = menuState_;
    return S_OK;
  }
  HRESULT TestDrag(IBasic*, IBasic*, LONG modifier, LONG* result) override {
    Log("testdrag", modifier);
    *result = dragEffect_;
    return S_OK;
  }
  HRESULT Execute(LONG id, LONG* result) override {
    // Logged before the mode is looked at, so failing runs show up in the journal too.
    Log("execute", id);
    *result = 0;
    if (executeMode_ == Fails) return E_FAIL;
    if (executeMode_ == WritesNoCommand) store_->StoreLong(2, ++runs_);
    if (executeMode_ == Undoable || executeMode_ == FailsMidRecord) {
      // The pointer goes before the number, the order Replay depends on. A first run of "A" writes
      // the pointer, then 1, then gives the text "undo A"; FailsMidRecord stops after the number
      // and leaves a record without a text.
      store_->StorePtr(2, this);
      store_->StoreLong(2, ++runs_);
      if (executeMode_ == FailsMidRecord) return E_FAIL;
      store_->StoreUndoText(Bstr::FromAnsi("undo " + name_).Get());
    }
    return S_OK;
  }
  HRESULT SetupMenu(LONG_PTR menu) override {
    // The integer carries a Menu pointer, so the caller must pass the address of a live Menu.
    auto* popup = reinterpret_cast<kvo::ui::Menu*>(menu);
    // Any negative count gives one sub-menu with a single entry, and the loop below then does not
    // run.
    if (menuEntries_ < 0) {
      auto sub = kvo::ui::Menu::CreatePopup();
      sub->AppendItem(kvo::ui::MF_STRING, static_cast<unsigned>(baseId_), name_);
      popup->AppendPopup(std::move(sub), name_);
    }
    // Entries get consecutive ids: base 100 with three entries gives 100, 101 and 102.
    for (LONG i = 0; i < menuEntries_; ++i)
      popup->AppendItem(kvo::ui::MF_STRING, static_cast<unsigned>(baseId_ + i), name_);
    return S_OK;
  }
  HRESULT Undo() override { return Replay("undo", 2, 4); }
  HRESULT Redo() override { return Replay("redo", 4, 2); }
  HRESULT Notify(LONG event) override {
    Log("notify", event);
    return S_OK;
  }
  // The caller receives a newly allocated string and has to free it.
  HRESULT GetToolTipText(BSTR* text) override {
    *text = AllocBstrFromAnsi("tip " + name_);
    return S_OK;
  }

 private:
  // Reads the run number from one store and writes the opposite record.
  HRESULT Replay(const char* what, LONG from, LONG to) {
    // Stays -1 if no number can be read, which then shows in the journal as run -1.
    LONG run = -1;
    // Takes the next line, so the pointer line in front of the number must already have been read
    // by the caller.
    store_->LoadLong(from, &run);
    Log(what, run);
    // Same order as in Execute, so the opposite call can read this record in turn. Undoing run 3
    // of "A" logs "A undo 3", writes the pointer and 3 to store 4 and sets "redo A"; Redo then
    // does the reverse.
    store_->StorePtr(to, this);
    store_->StoreLong(to, run);
    const std::string text = std::string(from == 2 ? "redo " : "undo ") + name_;
    if (to == 4) {
      store_->StoreRedoText(Bstr::FromAnsi(text).Get());
    } else {
      store_->StoreUndoText(Bstr::FromAnsi(text).Get());
    }
    return S_OK;
  }
  void Log(const char* event, LONG number) {
    // Without a journal the event is dropped silently.
    if (journal_) journal_->Write(Bstr::FromAnsi(name_ + " " + event + " " + std::to_string(number)).Get());
  }

  ICmdStore* store_ = nullptr;
  ComPtr<ITestJournal> journal_;
  std::string name_;
  LONG baseId_ = 0, menuState_ = 0, dragEffect_ = 0, menuEntries_ = 0, executeMode_ = Plain, runs_ = 0;
};

// Fails in FinalConstruct, so creation ends with an error before any setup.
class BrokenCommand : public TestCommand {
 public:
  HRESULT FinalConstruct() override { return E_OUTOFMEMORY; }
};

// The static table is built on the first call and shared afterwards. Two class identifiers create
// the same TestCommand, so an object cannot tell which one it was created under.
ClassTable& Table() {
  static ClassTable table({
      {CLSID_TestCommand, "KvoTest.Command.1", "KvoTest.Command", "Test command", "Apartment",
       &CreateObject<TestCommand>},
      {CLSID_OtherTestCommand, "KvoTest.OtherCommand.1", "KvoTest.OtherCommand", "Test command", "Apartment",
       &CreateObject<TestCommand>},
      {CLSID_BrokenTestCommand, "KvoTest.BrokenCommand.1", "KvoTest.BrokenCommand", "Broken command", "Apartment",
       &CreateObject<BrokenCommand>},
  });
  return table;
}

}  // namespace

KVO_COM_ENTRY_POINTS(Table())
