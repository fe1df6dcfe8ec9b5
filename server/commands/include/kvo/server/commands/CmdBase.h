#pragma once
// The base of every command of the library: it reads the command's settings
// lines and rule sets from kvocore's store, claims the command's id, key,
// help id, toolbar button and menu item, and answers kvocore's questions
// (may the command run on this element, may this be dropped there) from
// its rule sets. A command class states only what differs: its execution,
// its undo and redo, further rule words and further settings lines.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/CmdStore.h"
#include "kvo/interfaces/CmdUi.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/commands/RuleGrammar.h"

namespace kvo::server {

// The settings lines 1 to 17 of a command.
struct CmdSettings {
  std::string name;
  LONG helpId = 0;
  LONG menuPosition = 0;
  std::string keyText;
  LONG virtualKey = 0;
  LONG modifier = 0;
  LONG infoFlags = 0;
  LONG dropEffect = 0;
  LONG toolbarBitmap = 0;
  std::string toolTipText;
  std::string popupPath;
  std::string menuItemText;
  std::string contextMenuText;
  std::string executionText;
  std::string undoText;
  std::string redoText;
  std::string refusalText;
};

// The text of the "Rule not found" box: the rule and the command's execution text.
inline constexpr const char* kRuleNotFound = "Rule not found: %s\nCommand: %s";

class CCmdBase : public kvo::com::ComObject<ICommand> {
 public:
  // The elements a command's execution works on.
  enum Needs : unsigned { NeedsNothing = 0, NeedsPrimary = 0x1, NeedsSecondary = 0x2 };

  // --- ICommand ---
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override;
  HRESULT TestMenu(IBasic* primary, LONG commandId, LONG* result) override;
  HRESULT TestDrag(IBasic* primary, IBasic* secondary, LONG modifier, LONG* result) override;
  // Runs ExecuteCmd when the elements it needs are there; otherwise fails
  // with nothing done, whatever the rules said.
  HRESULT Execute(LONG commandId, LONG* result) final;
  HRESULT SetupMenu(LONG_PTR menu) override;
  HRESULT Undo() override;
  HRESULT Redo() override;
  HRESULT Notify(LONG event) override;
  HRESULT GetToolTipText(BSTR* text) override;

  const CmdSettings& Settings() const { return settings_; }
  const std::vector<RuleSet>& RuleSets() const { return ruleSets_; }

 protected:
  CCmdBase();
  ~CCmdBase() override;

  // The elements the execution needs (Needs bits).
  virtual unsigned ElementsNeeded() const { return NeedsNothing; }
  // The command's own execution; the result out-value is 0 when it starts.
  virtual HRESULT ExecuteCmd(LONG commandId, LONG* result) = 0;

  // Claims the command's ids: one id, the base id, with the info flags.
  virtual HRESULT Register();
  // One rule; command classes test their own words here and hand the
  // others to the base.
  virtual bool TestRule(std::string_view rule);
  // A group holds when every term holds.
  virtual bool TestRuleGroup(std::string_view group);
  // "%P" and "%S" replaced by the menu texts of the primary and secondary
  // elements, where they are set.
  virtual std::string ExpandMenuText(std::string_view text, LONG commandId);
  // The same for the text of a menu item: the elements' texts are shown
  // as they are, without making mnemonics.
  std::string ExpandMenuItemText(std::string_view text);

  // A condition holds when it has no group, or when any group holds.
  bool TestCondition(std::string_view condition);

  // The command's tree visitor, made on first use.
  IVisitAll* GetVisitAll();
  // Whether a walk from `start` along `route` finds an element the filter selects.
  bool FindsAny(IBasic* start, LONG route, std::string_view filter);

  // The execution text to the status bar; the undo and redo texts to the store.
  void ShowStatusText();
  HRESULT StoreUndoText();
  HRESULT StoreRedoText();
  // The text of a record written to the undo (2) or the redo (4) store.
  HRESULT StoreTextOf(LONG store);

  // --- the store (kvocore's ICmdStore) ---
  ICmdStore* Store() const { return store_; }
  // A further settings line of a command class, after the rule sets.
  HRESULT LoadSettingText(std::string& text);
  HRESULT LoadSettingNumber(LONG& value);
  HRESULT StorePtr(LONG store, IUnknown* object);
  HRESULT StoreLong(LONG store, LONG value);
  HRESULT StoreString(LONG store, std::string_view text);
  HRESULT LoadPtr(LONG store, kvo::com::ComPtr<IUnknown>& object);
  HRESULT LoadLong(LONG store, LONG& value);
  HRESULT LoadString(LONG store, std::string& text);
  HRESULT RegisterCLSID(REFCLSID clsid);
  HRESULT GetCmd(REFCLSID clsid, kvo::com::ComPtr<IUnknown>& command);

  // --- the document (IDomaroDoc by dispatch identifier) ---
  IDispatch* Document() const { return document_.Get(); }
  HRESULT CallDocument(DISPID id, std::vector<kvo::com::Variant> args = {}, VARIANT* result = nullptr);
  LONG GetMode();
  kvo::com::ComPtr<IBasic> GetRootObject();
  std::string GetDataDir();
  // An object the document publishes under a name; null when there is none.
  kvo::com::ComPtr<IUnknown> GetDocumentObject(std::string_view name);
  void SetStatusText(std::string_view text);
  void SetMessageMap(std::string_view text, LONG commandId);
  void RefreshViews(LONG hint);
  bool SelectItem(IBasic* element, bool focus);
  // The editor's menus; null when the document offers none.
  IMenuHost* MenuHost() const { return menus_.Get(); }

  // The elements kept by the last TestMenu (primary) and TestDrag (both).
  IBasic* Primary() const { return primary_.Get(); }
  IBasic* Secondary() const { return secondary_.Get(); }
  void SetPrimary(IBasic* element) { primary_ = element; }
  void SetSecondary(IBasic* element) { secondary_ = element; }
  LONG DropModifier() const { return dropModifier_; }
  void SetDropModifier(LONG modifier) { dropModifier_ = modifier; }
  LONG BaseId() const { return baseId_; }

 private:
  HRESULT ReadSettings();
  // The first rule set whose condition 0 holds; null when none does.
  const RuleSet* ChosenSet();
  // The text of the first pair whose condition holds.
  const std::string* RefusingText(const RuleSet& set);
  bool TestBaseRule(std::string_view rule);
  // The "Rule not found" box, once per rule.
  void ReportUnknownRule(std::string_view rule);
  void InsertMenuItem();
  void AddToolbarButton();

  CmdSettings settings_;
  std::vector<RuleSet> ruleSets_;
  std::set<std::string> reportedRules_;
  LONG baseId_ = 0;
  LONG dropModifier_ = 0;
  // kvocore holds the command: a reference back would keep both alive.
  ICmdStore* store_ = nullptr;
  kvo::com::ComPtr<IDispatch> document_;
  kvo::com::ComPtr<IMenuHost> menus_;
  kvo::com::ComPtr<IVisitAll> visitAll_;
  kvo::com::ComPtr<IBasic> primary_, secondary_;
};

// The module handle that the toolbar buttons of the library name.
LONG_PTR ServerModuleHandle();

}  // namespace kvo::server
