// Extend a simple program: its body moves into the second child of a
// template read from a definition file, and the template takes the body's
// place in the program.

#include "EditCommands.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CommandLists.h"

namespace kvo::server {

using kvo::com::ComPtr;
namespace store = kvo::cmdstore;

namespace {

// The record: the command, the template N, the program's body container A
// and the template's second child B.
class CCmdUdvigSimpleProg final : public CDefinitionFileCmd {
 public:
  CCmdUdvigSimpleProg() : CDefinitionFileCmd(Kind::Created, Slot::Secondary) {}

  HRESULT Undo() override { return Replay(store::Undo, store::Redo, true); }
  HRESULT Redo() override { return Replay(store::Redo, store::Undo, false); }

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    ComPtr<IBasic> added;
    if (const HRESULT hr = CreateFromFile(added); FAILED(hr)) return hr;
    const ComPtr<IBasic> body = SecondChildOf(Primary());
    const ComPtr<IBasic> inner = SecondChildOf(added.Get());
    // A program or template without a second child has no body to move.
    if (!body || !inner) return E_FAIL;
    MoveChildren(body.Get(), inner.Get());
    body->InsertChild(added.Get(), nullptr);
    StoreUndoText();
    WriteRecord(store::Undo, added.Get(), body.Get(), inner.Get());
    ShowStatusText();
    return S_OK;
  }

 private:
  void WriteRecord(LONG to, IBasic* added, IBasic* body, IBasic* inner) {
    StorePtr(to, GetUnknown());
    StorePtr(to, added);
    StorePtr(to, body);
    StorePtr(to, inner);
  }
  HRESULT Replay(LONG from, LONG to, bool undo) {
    ComPtr<IUnknown> loaded[3];
    for (auto& object : loaded) {
      if (const HRESULT hr = LoadPtr(from, object); FAILED(hr)) return hr;
    }
    const auto added = AsBasicElement(loaded[0]);
    const auto body = AsBasicElement(loaded[1]);
    const auto inner = AsBasicElement(loaded[2]);
    if (!added || !body || !inner) return E_FAIL;
    SetSecondary(added.Get());
    if (undo) {
      MoveChildren(inner.Get(), body.Get());
      added->Delete();
    } else {
      MoveChildren(body.Get(), inner.Get());
      added->UnDelete();
    }
    WriteRecord(to, added.Get(), body.Get(), inner.Get());
    StoreTextOf(to);
    return S_OK;
  }
};

const ClassCreator kCreators[] = {
    {CLSID_CmdUdvigSimpleProg, &kvo::com::CreateObject<CCmdUdvigSimpleProg>},
};
const CommandFormat kFormats[] = {
    {CLSID_CmdUdvigSimpleProg, {SettingKind::FileName}, {}, 1, {}},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
