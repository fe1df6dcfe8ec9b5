// The method commands: a resource dropped on an event, condition or action
// container offers the methods of a method definition file that fit the
// container, with every fitting parameter of the enclosing function block;
// the chosen entry creates the method linked to the resource. And the edit
// of an existing method's constant.

#include <vector>

#include "EditCommands.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/dialogs/Dialogs.h"
#include "kvo/server/Module.h"
#include "kvo/server/Strings.h"
#include "kvo/server/commands/CommandLists.h"
#include "kvo/server/commands/MenuBuilder.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/Types.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;

namespace {

constexpr std::string_view kSearchDl = "SEARCHDL";
// The ids of one popup: its entries beyond them are not shown.
constexpr LONG kMethodIds = 200;
// The containers of events, conditions and actions are numbered 100 below
// their members.
constexpr LONG kFirstMember = 200;
constexpr LONG kMemberToContainer = 100;

ComPtr<IBasic> First(const std::vector<ComPtr<IBasic>>& elements) {
  return elements.empty() ? ComPtr<IBasic>() : elements.front();
}

std::string MethodLabelOf(IBasic* element) {
  Bstr text;
  if (element) element->GetFormattedText(0, text.Out());
  return text.Ansi();
}

bool RuleHasSearchDl(std::string_view rule) { return rule.find(kSearchDl) != std::string_view::npos; }

// One "METHOD" record of the definition file.
struct Method {
  std::string text, status, parameterTypes, constant;
  LONG containerType = -1;
  LONG record = 0;
};

// What an entry of the popup last built stands for.
struct Entry {
  enum class Parameter { None, Element, Constant };
  Parameter kind = Parameter::None;
  ComPtr<IBasic> element;
  LONG record = 0;
};

class CCmdNewMethod final : public CElementRecordCmd {
 public:
  CCmdNewMethod() : CElementRecordCmd(Kind::Created, Slot::Secondary) {}

  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    if (const HRESULT hr = CElementRecordCmd::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
    if (const HRESULT hr = LoadSettingText(fileName_); FAILED(hr)) return hr;
    return Store()->Register(GetUnknown(), kMethodIds, Settings().infoFlags);
  }

  HRESULT SetupMenu(LONG_PTR menu) override {
    LoadDefinitions();
    entries_.clear();
    if (!MenuHost() || !menu) return S_OK;
    CMenuBuilder builder(MenuHost());
    builder.SetMenu(menu);
    builder.SetLimitId(BaseId() + kMethodIds);
    CollectCandidates();
    LONG container = TypeOf(Secondary());
    if (container >= kFirstMember) container -= kMemberToContainer;
    for (const Method& method : methods_) {
      if (method.containerType == container) AddEntries(builder, method);
    }
    listA_.clear();
    listB_.clear();
    return S_OK;
  }

 protected:
  // The ids are claimed with the definition file's name read.
  HRESULT Register() override { return S_OK; }
  unsigned ElementsNeeded() const override { return NeedsPrimary | NeedsSecondary; }
  bool TestRule(std::string_view rule) override {
    return RuleHasSearchDl(rule) || CElementRecordCmd::TestRule(rule);
  }

  HRESULT ExecuteCmd(LONG commandId, LONG*) override {
    const LONG k = commandId - BaseId();
    if (k < 0 || static_cast<std::size_t>(k) >= entries_.size() || !files_) return E_FAIL;
    const Entry entry = entries_[static_cast<std::size_t>(k)];
    const ComPtr<IBasic> resource(Primary()), target(Secondary());
    const auto root = GetRootObject();
    ComPtr<IBasic> method;
    files_->CreateElementEx(entry.record, root.Get(), method.ReleaseAndGetAddressOf());
    if (!method) return E_FAIL;
    method->put_Link(resource.Get());
    ComPtr<IBasic> parameter = entry.element;
    if (entry.kind == Entry::Parameter::Constant) {
      parameter.Reset();
      LONG at = 0;
      ComPtr<IBasic> constant;
      if (SUCCEEDED(files_->Find(Bstr(u"RES").Get(), &at)))
        files_->CreateElementEx(at, root.Get(), constant.ReleaseAndGetAddressOf());
      if (constant) {
        method->InsertChild(constant.Get(), nullptr);
        constant->put_IniString(Bstr::FromAnsi(IniStringOf(resource.Get())).Get());
        constant->put_Link(resource.Get());
        const auto document = kvo::com::QueryAs<IDomaroDoc>(Document());
        if (ShowValueDialog(ValueDialog::Constant, constant.Get(), document.Get()) != kvo::ui::IDOK) {
          // The abandoned method must not stay a client of the resource.
          if (const auto res = kvo::com::QueryAs<IRes>(resource.Get())) res->RemoveLink(method.Get());
          return S_OK;
        }
        parameter = constant;
      }
    }
    method->put_Link2(parameter.Get());
    const HRESULT hr = TypeOf(target.Get()) >= kFirstMember ? target->InsertSiblingAfter(method.Get(), target.Get())
                                                            : target->InsertChild(method.Get(), nullptr);
    if (FAILED(hr)) {
      if (const auto res = kvo::com::QueryAs<IRes>(resource.Get())) res->RemoveLink(method.Get());
      return hr;
    }
    SetSecondary(method.Get());
    WriteUndoRecord(method.Get());
    ShowStatusText();
    return S_OK;
  }

 private:
  // The definition file is read once; it stays open for the methods'
  // elements.
  void LoadDefinitions() {
    if (loaded_) return;
    loaded_ = true;
    CreateServerObject(CLSID_FileManager, IFileManager2::iid, files_.PutVoid());
    if (!files_ || FAILED(files_->Open(Bstr::FromAnsi(DataFile(GetDataDir(), fileName_)).Get()))) {
      files_.Reset();
      return;
    }
    const Bstr type(u"METHOD");
    for (LONG at = 0; SUCCEEDED(files_->Find(type.Get(), &at)) && at >= 0; ++at) {
      Method method;
      method.record = at;
      method.text = Info("TEXT");
      method.status = Info("STATUS");
      method.parameterTypes = Info("PARTYPES");
      method.constant = Info("CONSTANT");
      // A record without its container's type fits no container.
      if (FAILED(files_->GetInfoLong(Bstr(u"CONTAINERTYPE").Get(), &method.containerType))) method.containerType = -1;
      methods_.push_back(std::move(method));
    }
  }

  std::string Info(const char* tag) {
    Bstr value;
    files_->GetInfoString(Bstr::FromAnsi(tag).Get(), value.Out());
    return value.Ansi();
  }

  std::vector<ComPtr<IBasic>> Walk(IBasic* start, LONG route, std::string_view rule) {
    return WalkElements(GetVisitAll(), start, route, rule);
  }

  void AppendChildrenOf(const std::vector<ComPtr<IBasic>>& groups, std::vector<ComPtr<IBasic>>& to) {
    for (const auto& group : groups) {
      for (auto& child : Walk(group.Get(), 5, "")) to.push_back(std::move(child));
    }
  }

  // A: the members of the inputs, outputs, settings and internal settings
  // of the nearest function link or block at or above S. B: the outputs
  // and settings of the blocks nested in its internal settings.
  void CollectCandidates() {
    listA_.clear();
    listB_.clear();
    const auto block = First(Walk(Secondary(), 2, "{(T='39'40')}"));
    if (!block) return;
    AppendChildrenOf(Walk(block.Get(), 5, "{(T='35'36'37'41')}"), listA_);
    const auto internal = First(Walk(block.Get(), 5, "{(T='41')}"));
    for (const auto& nested : Walk(internal.Get(), 5, "{(T='40')}"))
      AppendChildrenOf(Walk(nested.Get(), 5, "{(T='36'37')}"), listB_);
  }

  bool Fits(const Method& method, IBasic* candidate) {
    return IniStringOf(candidate) == IniStringOf(Primary()) &&
           method.parameterTypes.find("T" + std::to_string(TypeOf(candidate))) != std::string::npos &&
           !SameElement(candidate, Primary());
  }

  void AddEntries(CMenuBuilder& builder, const Method& method) {
    if (method.parameterTypes.empty()) {
      AddEntry(builder, method, {Entry::Parameter::None, {}, method.record}, "", "");
      return;
    }
    // The elements' own texts are shown in the menu as they are, without
    // mnemonics; the status prompt takes them plain.
    for (const auto& r : listA_) {
      if (!Fits(method, r.Get())) continue;
      const std::string label = MethodLabelOf(r.Get());
      AddEntry(builder, method, {Entry::Parameter::Element, r, method.record}, label, kvo::ui::MenuLiteral(label));
    }
    for (const auto& r : listB_) {
      if (!Fits(method, r.Get())) continue;
      const std::string block = ElementText(First(Walk(r.Get(), 2, "{(T='40')}")).Get());
      const std::string parameter = MethodLabelOf(r.Get());
      std::string label = LoadResString(str::BlockParameter), shown = label;
      ReplaceAll(label, "%FB", block);
      ReplaceAll(label, "%PAR", parameter);
      ReplaceAll(shown, "%FB", kvo::ui::MenuLiteral(block));
      ReplaceAll(shown, "%PAR", kvo::ui::MenuLiteral(parameter));
      AddEntry(builder, method, {Entry::Parameter::Element, r, method.record}, label, shown);
    }
    if (!method.constant.empty())
      AddEntry(builder, method, {Entry::Parameter::Constant, {}, method.record}, method.constant, method.constant);
  }

  // The label continues the method's popup path: each "/" in it opens one
  // more popup level, and its last part is the entry (the path's own last
  // part when the label is empty). `shown` is the label as the menu shows it.
  void AddEntry(CMenuBuilder& builder, const Method& method, Entry entry, const std::string& label,
                const std::string& shown) {
    const LONG id = BaseId() + static_cast<LONG>(entries_.size());
    entries_.push_back(std::move(entry));
    const std::string text = ExpandMenuItemText(method.text);
    const std::string full = shown.empty() ? text : text.empty() ? shown : text + "/" + shown;
    const std::size_t slash = full.rfind('/');
    if (slash == std::string::npos) {
      builder.InsertByPath(id, full, "");
    } else {
      builder.InsertByPath(id, full.substr(slash + 1), full.substr(0, slash));
    }
    std::string status = method.status;
    ReplaceAll(status, "%S", label);
    SetMessageMap(ExpandMenuText(status, id), id);
  }

  std::string fileName_;
  bool loaded_ = false;
  ComPtr<IFileManager2> files_;
  std::vector<Method> methods_;
  std::vector<ComPtr<IBasic>> listA_, listB_;
  std::vector<Entry> entries_;
};

// Edits the constant of the selected method; the value's own dialog
// writes no record.
class CCmdEditMethod final : public CCmdBase {
 public:
  HRESULT Undo() override { return S_OK; }
  HRESULT Redo() override { return S_OK; }

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary; }
  bool TestRule(std::string_view rule) override { return RuleHasSearchDl(rule) || CCmdBase::TestRule(rule); }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    const auto constant = FirstChildOf(Primary());
    if (!constant) return S_OK;
    const auto document = kvo::com::QueryAs<IDomaroDoc>(Document());
    if (ShowValueDialog(ValueDialog::Constant, constant.Get(), document.Get()) == kvo::ui::IDOK) ShowStatusText();
    return S_OK;
  }
};

const ClassCreator kCreators[] = {
    {CLSID_CmdNewMethod, &kvo::com::CreateObject<CCmdNewMethod>},
    {CLSID_CmdEditMethod, &kvo::com::CreateObject<CCmdEditMethod>},
};
const CommandFormat kFormats[] = {
    {CLSID_CmdNewMethod, {SettingKind::FileName}, {std::string(kSearchDl)}, kMethodIds, {}},
    {CLSID_CmdEditMethod, {}, {std::string(kSearchDl)}, 1, {}},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
