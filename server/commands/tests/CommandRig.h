#pragma once
// What the command tests share: small elements, a command class on the
// command base that records its executions and adds one rule word, and
// the lines of a command in a command list.

#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/fakes/FakeCmdStore.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/server/Basic.h"
#include "kvo/server/commands/CmdBase.h"

namespace kvo::cmdtest {

inline constexpr CLSID CLSID_TestElement = kvo::com::MakeGuid("{3F6B1C20-7A41-4E59-9D2B-1C0E5A7F3B11}");
inline constexpr CLSID CLSID_CheckCommand = kvo::com::MakeGuid("{3F6B1C20-7A41-4E59-9D2B-1C0E5A7F3B12}");

// A plain element of a given type, main type, flags and text.
class Element : public kvo::server::CBasic {
 public:
  const CLSID& ClassId() const override { return CLSID_TestElement; }
};
kvo::com::ComPtr<IBasic> MakeElement(LONG type, LONG mainType = 0, LONG flags = 0, const std::string& text = {});
// Makes `child` the last child of `parent`.
void Adopt(IBasic* parent, IBasic* child);

// A command on the base that records its executions (writing an undo
// record) and adds the rule word "ISTOP": P has no parent.
class RuleCommand : public kvo::server::CCmdBase {
 public:
  using CCmdBase::ExpandMenuText;
  using CCmdBase::LoadSettingText;
  using CCmdBase::TestCondition;

  unsigned needs = NeedsNothing;
  std::vector<LONG> executed;

 protected:
  unsigned ElementsNeeded() const override { return needs; }
  HRESULT ExecuteCmd(LONG commandId, LONG* result) override;
  bool TestRule(std::string_view rule) override;
};

// A command that reads one more line after its rule sets, a condition, and
// shows its menu item checked while the condition holds.
class CheckCommand : public RuleCommand {
 public:
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override;
  HRESULT TestMenu(IBasic* primary, LONG commandId, LONG* result) override;

 private:
  std::string checkCondition_;
};

// The seventeen settings lines of a command, then its rule sets.
struct CommandLines : kvo::server::CmdSettings {
  CommandLines() {
    name = "Test";
    executionText = "Udf\xF8rer";
  }
  // Each set's lines; the markers are added.
  std::vector<std::vector<std::string>> ruleSets;

  std::vector<std::string> Lines() const;
};

// A command set up from its lines with a fake store and document.
kvo::com::ComPtr<RuleCommand> MakeCommand(const CommandLines& lines, kvo::fakes::FakeCmdStore& store,
                                    kvo::fakes::FakeDocument& document, LONG baseId = 0x6000);

}  // namespace kvo::cmdtest
