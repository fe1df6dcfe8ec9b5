#pragma once
// The communication set-up command on a fake document and store, and a
// subscriber that records the states it is told.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::ctrltest {

class StateRecorder final : public kvo::com::ComObject<IConnectionStateCallback> {
 public:
  HRESULT ConnectionChange(LONG state) override {
    states.push_back(state);
    return S_OK;
  }
  std::vector<LONG> states;
};

// The command made from its settings lines through the library's class
// table and set up with the fake store and document.
kvo::com::ComPtr<ICommand> MakeComSetup(kvo::fakes::FakeCmdStore& store, kvo::fakes::FakeDocument& document);

// The text the set-up command shows when its dialog is confirmed.
inline constexpr const char* kExecutionText = "KVO Controller opsat";

struct ComSetupParts {
  kvo::com::ComPtr<kvo::fakes::FakeCmdStore> store = kvo::com::MakeObject<kvo::fakes::FakeCmdStore>();
  kvo::com::ComPtr<kvo::fakes::FakeDocument> document = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  kvo::com::ComPtr<ICommand> command;
  kvo::com::ComPtr<ICmdComSetup> setup;

  void Make();
  LONG State() const;
  LONG Port() const;
  // A link indication as kvolink gives it.
  void Indicate(LONG type) const;
  // What the document's GetObject gives for a name.
  kvo::com::ComPtr<IUnknown> Published(const char* name) const;
};

}  // namespace kvo::ctrltest
