// A command list on outside bytes, read as the editor reads its lists:
// kvocore joins the lines and creates the library's commands it names,
// each of which reads its settings and rule sets; then every command's
// menu state, tip and drop over a small project run the rule engine on
// the rule strings it read. The checker of the command lists reads the
// same lines. Nothing fails unsafely, and a command's menu state is
// answered the same when asked twice.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvo/cmdhandler/CmdHandler.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/CmdUi.h"
#include "kvo/server/Basic.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CommandLists.h"
#include "kvo/testing/Fuzz.h"

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::MakeObject;

namespace {

constexpr LONG kBaseId = 0x6000;
// The editor's notices to its commands after start-up and as its window closes.
constexpr LONG kStartUp = 1;
constexpr LONG kFrameClosing = 2;
// Commands looked at per input: enough for every rule path, bounded time.
constexpr LONG kCommandLimit = 48;

class Element : public kvo::server::CBasic {
 public:
  const CLSID& ClassId() const override {
    static constexpr CLSID kClsid = kvo::com::MakeGuid("{7B1F4D63-2C8E-4A3B-8D4F-6E9B8C2A3F51}");
    return kClsid;
  }
};

ComPtr<IBasic> Make(LONG type, LONG mainType, LONG flags, const char* text, IBasic* parent) {
  auto element = MakeObject<Element>();
  element->put_type(type);
  element->put_MainType(mainType);
  element->put_flags(flags);
  element->put_Text(Bstr::FromAnsi(text).Get());
  if (parent) parent->InsertChild(element.Get(), nullptr);
  return ComPtr<IBasic>(element.Get());
}

class Update final : public kvo::cmdui::CommandUpdate {
 public:
  explicit Update(UINT id) : id_(id) {}
  UINT Id() const override { return id_; }
  void Enable(bool on) override { state += on ? "E" : "D"; }
  void SetCheck(int check) override { state += check ? "C" : "U"; }
  void SetRadio(bool on) override { state += on ? "R" : "r"; }
  std::string state;

 private:
  UINT id_;
};

// The editor's document holds the objects its commands publish until it
// lets go of its command handler; the fake keeps none.
class Document final : public kvo::fakes::FakeDocument {
 public:
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* info, UINT* error) override {
    if (id == kvo::doc::RegisterObject) {
      if (auto object = kvo::com::DispArgs(params).Unknown(1)) published_.emplace_back(object->Get());
    }
    return FakeDocument::Invoke(id, iid, lcid, flags, params, result, info, error);
  }
  void ReleasePublished() { published_.clear(); }

 private:
  std::vector<ComPtr<IUnknown>> published_;
};

// The library's classes offered in this process, a project of a few
// elements, and boxes answered without a person.
struct Rig {
  std::filesystem::path data = kvo::fuzz::ScratchFolder() / "Data";
  ComPtr<IBasic> root = Make(81, 0, 0, "Projekt", nullptr);
  ComPtr<IBasic> module = Make(75, 75, 0x800, "Indgang", root.Get());
  ComPtr<IBasic> terminal = Make(17, 10, 0, "A 1.01", module.Get());
  ComPtr<IBasic> flag = Make(10, 10, 0x2, "Lampe", root.Get());
  ComPtr<IBasic> block = Make(40, 40, 0, "Lys", root.Get());
  Rig() {
    for (const auto& row : kvo::server::ClassRows()) {
      ComPtr<IClassFactory> factory;
      DWORD cookie = 0;
      if (kvo::server::GetServerClassObject(row.clsid, factory.ReleaseAndGetAddressOf()) == S_OK && factory)
        CoRegisterClassObject(row.clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    kvo::server::SetMessageHook([](const std::string&, const std::string&, unsigned) {
      return static_cast<int>(kvo::server::IdCancel);
    });
    std::filesystem::create_directories(data);
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheRig();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Rig& rig = TheRig();
  kvo::fuzz::WriteScratch("Data/list.kvocmd", data, size);

  const kvo::server::CommandListChecker checker;
  checker.Check(kvo::server::CommandListChecker::ReadFolder(rig.data), rig.data);

  // A document of its own, as each editor document has its own handler:
  // the commands publish themselves in it without a reference.
  auto document = MakeObject<Document>();
  document->SetDataDir(rig.data.string());
  document->SetRoot(rig.root.Get());
  kvo::cmdhandler::ResetInitialisedForTesting();
  auto handler = MakeObject<kvo::cmdhandler::CCmdHandler>();
  KVO_FUZZ_CHECK(handler->Init(static_cast<IDomaroDoc*>(document.Get()), kBaseId) == S_OK);
  handler->Notify(kStartUp);
  const LONG slots = static_cast<LONG>(std::min<std::size_t>(handler->SlotCount(), kCommandLimit));
  for (IBasic* selected : {rig.terminal.Get(), rig.root.Get(), static_cast<IBasic*>(nullptr)}) {
    document->SetSelected(selected);
    for (LONG id = kBaseId; id < kBaseId + slots; ++id) {
      Update first(static_cast<UINT>(id)), second(static_cast<UINT>(id));
      KVO_FUZZ_CHECK(handler->TestMenu(reinterpret_cast<LONG_PTR>(&first)) == S_OK);
      handler->TestMenu(reinterpret_cast<LONG_PTR>(&second));
      KVO_FUZZ_CHECK(first.state == second.state);
      Bstr tip;
      handler->GetCommandTip(id, tip.Out());
    }
  }
  for (const auto& [primary, secondary] : {std::pair{rig.flag.Get(), rig.block.Get()},
                                           std::pair{rig.terminal.Get(), rig.flag.Get()},
                                           std::pair{rig.block.Get(), rig.block.Get()}}) {
    for (LONG modifier : {0L, 1L, 2L}) {
      LONG result = 0;
      handler->TestDrag(primary, secondary, modifier, &result);
    }
  }
  // As the editor's window closes: the commands let go of one another,
  // then the document of what they published and of its handler.
  handler->Notify(kFrameClosing);
  document->SetSelected(nullptr);
  document->ReleasePublished();
  handler.Reset();
  return 0;
}
