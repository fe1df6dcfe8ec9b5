/*
 * Builds the elements, settings lines and commands that the command tests run on.
 * CommandLines::Lines puts the settings in the order in which SetupCmd reads them, and MakeCommand
 * passes them to the fake store and sets up a RuleCommand from it. A test then calls TestMenu or
 * TestDrag, which gives the command its elements, before it calls Execute.
 */
#include "CommandRig.h"

#include "kvo/com/Bstr.h"

namespace kvo::cmdtest {

using kvo::com::ComPtr;

ComPtr<IBasic> MakeElement(LONG type, LONG mainType, LONG flags, const std::string& text) {
  auto element = kvo::com::MakeObject<Element>();
  element->put_type(type);
  element->put_MainType(mainType);
  element->put_flags(flags);
  if (!text.empty()) element->put_Text(kvo::com::Bstr::FromAnsi(text).Get());
  return ComPtr<IBasic>(element.Get());
}

void Adopt(IBasic* parent, IBasic* child) { parent->InsertChild(child, nullptr); }

HRESULT RuleCommand::ExecuteCmd(LONG commandId, LONG* result) {
  // Recorded first, so that executed lists each run that got past the checks in Execute.
  executed.push_back(commandId);
  StorePtr(kvo::cmdstore::Undo, GetUnknown());
  StoreUndoText();
  ShowStatusText();
  return S_OK;
}

bool RuleCommand::TestRule(std::string_view rule) {
  if (rule.starts_with("ISTOP")) {
    ComPtr<IBasic> parent;
    // False without a primary element or when its parent cannot be read; a null parent after a
    // successful call marks the top.
    return Primary() && SUCCEEDED(Primary()->get_Parent(parent.ReleaseAndGetAddressOf())) && !parent;
  }
  return CCmdBase::TestRule(rule);
}

HRESULT CheckCommand::SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) {
  const HRESULT hr = RuleCommand::SetupCmd(store, document, baseId);
  if (FAILED(hr)) return hr;
  // The store hands out its lines in sequence, so this one can be read only after the base has
  // taken its own, rule sets included.
  return LoadSettingText(checkCondition_);
}

HRESULT CheckCommand::TestMenu(IBasic* primary, LONG commandId, LONG* result) {
  const HRESULT hr = RuleCommand::TestMenu(primary, commandId, result);
  // Added with OR, to keep the enable state that the base has put into the result.
  if (SUCCEEDED(hr)) *result |= TestCondition(checkCondition_) ? kvo::menustate::Check : kvo::menustate::Uncheck;
  return hr;
}

std::vector<std::string> CommandLines::Lines() const {
  std::vector<std::string> lines{name,
                                 std::to_string(helpId),
                                 std::to_string(menuPosition),
                                 keyText,
                                 std::to_string(virtualKey),
                                 std::to_string(modifier),
                                 std::to_string(infoFlags),
                                 std::to_string(dropEffect),
                                 std::to_string(toolbarBitmap),
                                 toolTipText,
                                 popupPath,
                                 menuItemText,
                                 contextMenuText,
                                 executionText,
                                 undoText,
                                 redoText,
                                 refusalText};
  for (const auto& set : ruleSets) {
    lines.insert(lines.end(), set.begin(), set.end());
    lines.emplace_back(kvo::server::kEndRuleSet);
  }
  // One more mark ends the list of sets, so a command without rule sets still gives 17 + 1 = 18
  // lines.
  lines.emplace_back(kvo::server::kEndRuleSet);
  return lines;
}

ComPtr<RuleCommand> MakeCommand(const CommandLines& lines, kvo::fakes::FakeCmdStore& store,
                          kvo::fakes::FakeDocument& document, LONG baseId) {
  store.SetSettings(lines.Lines());
  auto command = kvo::com::MakeObject<RuleCommand>();
  command->SetupCmd(static_cast<ICmdStore*>(&store), static_cast<IDomaroDoc*>(&document), baseId);
  return command;
}

}  // namespace kvo::cmdtest
