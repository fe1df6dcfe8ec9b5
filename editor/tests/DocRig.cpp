/*
 * Records what a document asks of its frame and command handler as plain text, and offers the
 * classes the document creates by identifier. A fake's answers come from data the test sets up:
 * held elements decide selection and expansion, and a map of method names decides which calls
 * fail. Class registration shares one global handler pointer, so only one Neighbours object may
 * live at a time.
 */
#include "DocRig.h"

#include <algorithm>

#include "kvo/com/Activation.h"
#include "kvo/com/Guid.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"

namespace kvo::doctest {

using kvo::com::ComPtr;

// Bits 0x1 and 0x2 form one exclusive pair, 0x4 and 0x8 another. Within a pair the lower bit wins
// if both are given, and a pair not mentioned keeps its state: from 0xFFFF, the argument 0x5 gives
// 0xFFF5.
void FakeFrame::SetMode(LONG bits) {
  if (bits & 0x1) {
    mode = static_cast<WORD>((mode | 0x1) & ~0x2);
  } else if (bits & 0x2) {
    mode = static_cast<WORD>((mode | 0x2) & ~0x1);
  }
  if (bits & 0x4) {
    mode = static_cast<WORD>((mode | 0x4) & ~0x8);
  } else if (bits & 0x8) {
    mode = static_cast<WORD>((mode | 0x8) & ~0x4);
  }
}

// Compares COM identity: interface pointers to one object may differ, but asking for IUnknown
// yields the same pointer each time. Null is not held.
bool FakeFrame::Holds(IUnknown* element) const {
  ComPtr<IUnknown> identity;
  if (!element || FAILED(element->QueryInterface(IUnknown::iid, identity.PutVoid()))) return false;
  return std::any_of(held.begin(), held.end(), [&](IUnknown* h) {
    ComPtr<IUnknown> other;
    h->QueryInterface(IUnknown::iid, other.PutVoid());
    return other.Get() == identity.Get();
  });
}

bool FakeFrame::ExpandElement(IUnknown* element, int code) {
  calls.push_back("expand " + std::to_string(code));
  return Holds(element);
}

bool FakeFrame::SelectElement(IUnknown* element, bool focus) {
  calls.push_back(focus ? "select with focus" : "select");
  return Holds(element);
}

void FakeFrame::AddButton(LONG commandId, LONG style, LONG bitmapId, LONG_PTR module) {
  calls.push_back("button " + std::to_string(commandId) + " " + std::to_string(style) + " " +
                  std::to_string(bitmapId) + " " + std::to_string(module));
}

UINT FakeFrame::RegisterClipboardFormat(const std::string& name) {
  calls.push_back("clipboard format " + name);
  return 0xC0DE;
}

void FakeFrame::SetTimer(UINT id, UINT ms) {
  calls.push_back("timer " + std::to_string(id) + " " + std::to_string(ms));
}

void FakeFrame::OpenHelp(const std::string& helpFile, LONG context) {
  calls.push_back("help " + helpFile + " " + std::to_string(context));
}

void FakeFrame::ShowError(HRESULT hr, const IID& source) {
  errors.push_back(hr);
  calls.push_back(source == ICmdHandler::iid ? "error from the command handler" : "error");
}

HRESULT FakeCmdHandler::Record(const std::string& call) {
  calls.push_back(call);
  // "Notify 1" is looked up as "Notify"; without a space, find gives npos and the whole text is
  // the name.
  const auto name = call.substr(0, call.find(' '));
  const auto it = failing.find(name);
  return it == failing.end() ? S_OK : it->second;
}

HRESULT FakeCmdHandler::Init(IUnknown* pDoc, LONG baseId) {
  // Stored before the result is looked up, so even an Init set to fail holds the document.
  document = pDoc;
  return Record("Init " + std::to_string(baseId));
}
HRESULT FakeCmdHandler::TestMenu(LONG_PTR cmdUI) {
  lastUpdate = cmdUI;
  return Record("TestMenu " + std::to_string(reinterpret_cast<kvo::cmdui::CommandUpdate*>(cmdUI)->Id()));
}
HRESULT FakeCmdHandler::TestUndo(LONG_PTR cmdUI) {
  lastUpdate = cmdUI;
  return Record("TestUndo");
}
HRESULT FakeCmdHandler::TestRedo(LONG_PTR cmdUI) {
  lastUpdate = cmdUI;
  return Record("TestRedo");
}

namespace {

FakeCmdHandler* g_handler = nullptr;

HRESULT CreateHandler(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Each creation yields the one shared handler, so a test can read what its document called.
  return g_handler->QueryInterface(riid, ppv);
}

}  // namespace

Neighbours::Neighbours(FakeCmdHandler* handler) {
  g_handler = handler;
  auto offer = [this](REFCLSID clsid, IUnknown* factory) {
    DWORD cookie = 0;
    // Only a successful registration leaves a cookie, so the destructor revokes just what was
    // registered.
    if (CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) == S_OK) {
      cookies_.push_back(cookie);
    }
  };
  if (handler) {
    auto handlerFactory = kvo::com::MakeObject<kvo::com::ClassFactory>(&CreateHandler);
    offer(kvo::server::CLSID_CmdHandler, handlerFactory.Get());
  }
  for (const CLSID& clsid : {kvo::server::CLSID_VisitAll, kvo::server::CLSID_FileManager, kvo::server::CLSID_Simple}) {
    ComPtr<IClassFactory> factory;
    if (kvo::server::GetServerClassObject(clsid, factory.ReleaseAndGetAddressOf()) == S_OK) offer(clsid, factory.Get());
  }
}

Neighbours::~Neighbours() {
  // Revoked before the pointer is cleared, or a creation in between would reach a null handler.
  for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
  g_handler = nullptr;
}

const CLSID& EventElement::ClassId() const {
  static constexpr CLSID kClsid = kvo::com::MakeGuid("{4F1B2C3D-5E6F-4A7B-8C9D-0E1F2A3B4C5D}");
  return kClsid;
}

ComPtr<EventElement> MakeElement(LONG type, IBasic* parent) {
  auto element = kvo::com::MakeObject<EventElement>();
  element->put_type(type);
  if (parent) parent->InsertChild(element.Get(), nullptr);
  return element;
}

}  // namespace kvo::doctest
