#pragma once
// What a property edit meets: the editor document, the command store, the
// properties command that passes itself to Edit, and that command's
// replay of an undo or redo record as the command handler drives it.

#include <gtest/gtest.h>

#include "kvo/com/Object.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/server/dialogs/ElementDialogs.h"
#include "kvo/server/Module.h"
#include "kvo/testing/UiTest.h"

namespace kvo::testkit {

// Stands for the properties command.
class FakeCommand : public kvo::com::ComObject<ITest> {
 public:
  HRESULT Hejsa(BSTR) override { return S_OK; }
};

// The flags that let a dialog edit name, note, the power-failure flag and
// the value.
inline constexpr ULONG kEditable =
    kvo::elem::FlagEditText | kvo::elem::FlagEditNote | kvo::elem::FlagEditStaticData | kvo::elem::FlagEditValue;

// An element of the library's class.
inline kvo::com::ComPtr<IBasic> Create(REFCLSID clsid) {
  kvo::com::ComPtr<IBasic> e;
  EXPECT_EQ(kvo::server::CreateServerObject(clsid, IBasic::iid, e.PutVoid()), S_OK);
  return e;
}

// What a dialog shows, saved for a person to look at.
inline void Shot(kvo::ui::Window& window, const char* name) {
  EXPECT_TRUE(kvo::testing::SaveScreenshot(window, KVO_SHOT_DIR, name)) << name;
}

// The mode words the tests use: after start-up (configuration view and
// editing), and a running simulation in the function view.
inline constexpr LONG kEditing = kvo::doc::ModeAfterStartUp;
inline constexpr LONG kSimulating = kvo::doc::ModeWord(0xFFFA);

struct EditRig {
  kvo::com::ComPtr<kvo::fakes::FakeDocument> doc = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  kvo::com::ComPtr<kvo::fakes::FakeCmdStore> store = kvo::com::MakeObject<kvo::fakes::FakeCmdStore>();
  kvo::com::ComPtr<FakeCommand> cmd = kvo::com::MakeObject<FakeCommand>();
  std::size_t undoAt = 0, redoAt = 0;  // where the record to replay starts

  HRESULT Edit(IBasic* element, LONG flags = 0) {
    auto p = kvo::com::QueryAs<IProperties>(element);
    EXPECT_TRUE(p);
    if (!p) return E_NOINTERFACE;
    undoAt = store->Entries(kvo::cmdstore::Undo).size();
    return p->Edit(store.Get(), doc.Get(), cmd.Get(), flags);
  }
  // The record written by the last edit: the command, the element and the
  // element's data, in that order.
  std::vector<std::string> LastRecord() const {
    const auto& all = store->Entries(kvo::cmdstore::Undo);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(undoAt, all.size())), all.end()};
  }
  static std::string Ptr(IUnknown* p) {
    return kvo::cmdstore::PtrPrefix + std::to_string(reinterpret_cast<std::uintptr_t>(p));
  }

  // The properties command's Undo and Redo: read the element from one
  // store, write itself and the element into the other, call the element.
  void Undo() { Replay(kvo::cmdstore::Undo, kvo::cmdstore::Redo, undoAt, redoAt, true); }
  void Redo() { Replay(kvo::cmdstore::Redo, kvo::cmdstore::Undo, redoAt, undoAt, false); }

 private:
  void Replay(LONG from, LONG to, std::size_t at, std::size_t& written, bool undo) {
    store->Rewind(from, at);
    IUnknown* c = nullptr;
    IUnknown* e = nullptr;
    ASSERT_EQ(store->LoadPtr(from, &c), S_OK);
    ASSERT_EQ(store->LoadPtr(from, &e), S_OK);
    auto command = kvo::com::ComPtr<IUnknown>::Adopt(c);
    auto element = kvo::com::ComPtr<IUnknown>::Adopt(e);
    ASSERT_TRUE(command && element);
    written = store->Entries(to).size();
    store->StorePtr(to, command.Get());
    store->StorePtr(to, element.Get());
    auto p = kvo::com::QueryAs<IProperties>(element.Get());
    ASSERT_TRUE(p);
    EXPECT_EQ(undo ? p->Undo() : p->Redo(), S_OK);
  }
};

// Installs a replacement of the value dialogs for the life of the object.
class ValueDialogs {
 public:
  explicit ValueDialogs(kvo::server::ValueDialogHandler handler)
      : old_(kvo::server::SetValueDialogHandler(std::move(handler))) {}
  ~ValueDialogs() { kvo::server::SetValueDialogHandler(std::move(old_)); }

 private:
  kvo::server::ValueDialogHandler old_;
};

}  // namespace kvo::testkit
