// New input and output modules at the first free place of the controller's
// configuration, and the multi-link: one pair of link elements from a
// dragged element to every system output below the drop target.

#include <array>
#include <vector>

#include "EditCommands.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/CommandLists.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
namespace store = kvo::cmdstore;

namespace {

constexpr std::string_view kSearchDl = "SEARCHDL";
// The module rule of input modules: they are numbered per 16 inputs.
constexpr std::string_view kInputModuleRule = "{(T='75')}";
// Sixteen places of eight addresses each.
constexpr int kPlaces = 16;
constexpr LONG kPlaceWidth = 8;
constexpr LONG kDoubleModule = 16;  // main type of a module of two places

LONG AddressOf(IBasic* module) { return CFieldString::ToInt(IniStringOf(module)); }

class CCmdNewModule final : public CDefinitionFileCmd {
 public:
  CCmdNewModule() : CDefinitionFileCmd(Kind::Created, Slot::Secondary) {}

  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    if (const HRESULT hr = CDefinitionFileCmd::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
    if (const HRESULT hr = LoadSettingText(moduleRule_); FAILED(hr)) return hr;
    if (const HRESULT hr = LoadSettingText(containerRule_); FAILED(hr)) return hr;
    return LoadSettingNumber(width_);
  }

 protected:
  bool TestRule(std::string_view rule) override {
    if (rule.find(kSearchDl) == std::string_view::npos) return CDefinitionFileCmd::TestRule(rule);
    return Search();
  }

  // Relies on the search the rules ran just before.
  HRESULT ExecuteCmd(LONG, LONG*) override {
    if (!container_ || freeAddress_ < 0) return E_FAIL;
    const LONG address = freeAddress_;
    ComPtr<IBasic> created;
    if (const HRESULT hr = CreateFromFile(created); FAILED(hr)) return hr;
    created->put_IniString(Bstr::FromAnsi(std::to_string(address)).Get());
    created->put_Value(Bstr::FromAnsi(Label(address)).Get());
    HRESULT hr = E_FAIL;
    bool placed = false;
    for (const auto& module : modules_) {
      if (AddressOf(module.Get()) > address) {
        hr = container_->InsertChild(created.Get(), module.Get());
        placed = true;
        break;
      }
    }
    if (!placed) {
      hr = modules_.empty() ? container_->InsertChild(created.Get(), nullptr)
                            : modules_.back()->InsertSiblingAfter(created.Get(), modules_.back().Get());
    }
    if (FAILED(hr)) return hr;
    WriteUndoRecord(created.Get());
    ShowStatusText();
    return S_OK;
  }

 private:
  // Finds the container, its modules and the first free place for the
  // module's width; true when there is one.
  bool Search() {
    container_.Reset();
    modules_.clear();
    freeAddress_ = -1;
    IVisitAll* visit = GetVisitAll();
    const auto containers = WalkElements(visit, GetRootObject().Get(), 1, containerRule_);
    if (containers.empty()) return false;
    container_ = containers.front();
    modules_ = WalkElements(visit, container_.Get(), 1, moduleRule_);
    std::array<bool, kPlaces> taken{};
    for (const auto& module : modules_) {
      const LONG address = AddressOf(module.Get());
      // Addresses beyond the sixteen places (or below them) take none.
      if (address < 0) continue;
      LONG mainType = 0;
      module->get_MainType(&mainType);
      const LONG place = address / kPlaceWidth;
      for (LONG p = place; p <= place + (mainType == kDoubleModule ? 1 : 0); ++p) {
        if (p < kPlaces) taken[static_cast<std::size_t>(p)] = true;
      }
    }
    const bool single = width_ == kPlaceWidth;
    for (int p = 0; p < kPlaces; p += single ? 1 : 2) {
      if (taken[static_cast<std::size_t>(p)] || (!single && taken[static_cast<std::size_t>(p + 1)])) continue;
      freeAddress_ = p * kPlaceWidth;
      return true;
    }
    return false;
  }

  // Input modules are numbered per 16 inputs ("2A", "2B"), output modules
  // per 8 outputs ("3", "3+4").
  std::string Label(LONG a) const {
    const bool inputs = moduleRule_ == kInputModuleRule;
    if (width_ == kPlaceWidth) {
      if (inputs) return std::to_string(a / 16 + 1) + (a % 16 == 0 ? "A" : "B");
      return std::to_string(a / 8 + 1);
    }
    if (inputs) return std::to_string(a / 16 + 1);
    return std::to_string(a / 8 + 1) + "+" + std::to_string(a / 8 + 2);
  }

  std::string moduleRule_, containerRule_;
  LONG width_ = kPlaceWidth;
  ComPtr<IBasic> container_;
  std::vector<ComPtr<IBasic>> modules_;
  LONG freeAddress_ = -1;
};

// ---------------------------------------------------------------------------

constexpr const char* kLinkFromFile = "linkFromRes.def";
constexpr const char* kLinkToFile = "linkToRes.def";
constexpr std::string_view kSystemOutputs = "{(T='27')}";

// The record: the command, the number of links made under P, and each of
// them; undo deletes each (its partner goes with it), redo restores them.
class CCmdNewMultiLink final : public CCmdBase {
 public:
  HRESULT Undo() override { return Replay(store::Undo, store::Redo, false); }
  HRESULT Redo() override { return Replay(store::Redo, store::Undo, true); }

 protected:
  unsigned ElementsNeeded() const override { return NeedsPrimary | NeedsSecondary; }
  HRESULT ExecuteCmd(LONG, LONG*) override {
    const std::string dataDir = GetDataDir();
    ComPtr<IFileManager2> fromFiles, toFiles;
    for (auto [files, name] : {std::pair{&fromFiles, kLinkFromFile}, std::pair{&toFiles, kLinkToFile}}) {
      CreateServerObject(CLSID_FileManager, IFileManager2::iid, files->PutVoid());
      const std::string path = DataFile(dataDir, name);
      if (!*files || FAILED((*files)->Open(Bstr::FromAnsi(path).Get()))) {
        SetStatusText(FileMissingText(path));
        return E_FAIL;
      }
    }
    const ComPtr<IBasic> receiver(Primary());
    const auto root = GetRootObject();
    const auto outputs = WalkElements(GetVisitAll(), Secondary(), 4, kSystemOutputs);
    std::vector<ComPtr<IBasic>> made;
    HRESULT hr = S_OK;
    for (const auto& output : outputs) {
      ComPtr<IBasic> from, to;
      fromFiles->CreateElementEx(0, root.Get(), from.ReleaseAndGetAddressOf());
      toFiles->CreateElementEx(0, root.Get(), to.ReleaseAndGetAddressOf());
      if (!from || !to) {
        hr = E_FAIL;
        break;
      }
      from->put_Link2(to.Get());
      to->put_Link2(from.Get());
      receiver->InsertChild(from.Get(), nullptr);
      output->InsertChild(to.Get(), nullptr);
      made.push_back(std::move(from));
    }
    // The record counts the links that were made, so that a failure part-way
    // leaves a record that undoes exactly those.
    StoreUndoText();
    StorePtr(store::Undo, GetUnknown());
    StoreLong(store::Undo, static_cast<LONG>(made.size()));
    for (const auto& link : made) StorePtr(store::Undo, link.Get());
    if (SUCCEEDED(hr)) ShowStatusText();
    return hr;
  }

 private:
  HRESULT Replay(LONG from, LONG to, bool restore) {
    StorePtr(to, GetUnknown());
    LONG count = 0;
    if (const HRESULT hr = LoadLong(from, count); FAILED(hr)) return hr;
    StoreLong(to, count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IUnknown> loaded;
      LoadPtr(from, loaded);
      const ComPtr<IBasic> link = AsBasicElement(loaded);
      StorePtr(to, link.Get());
      if (link) restore ? link->UnDelete() : link->Delete();
    }
    StoreTextOf(to);
    return S_OK;
  }
};

const ClassCreator kCreators[] = {
    {CLSID_CmdNewModule, &kvo::com::CreateObject<CCmdNewModule>},
    {CLSID_CmdNewMultiLink, &kvo::com::CreateObject<CCmdNewMultiLink>},
};
const CommandFormat kFormats[] = {
    {CLSID_CmdNewModule,
     {SettingKind::FileName, SettingKind::Text, SettingKind::Text, SettingKind::Number},
     {std::string(kSearchDl)},
     1,
     {}},
};
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators) && AddCommandFormats(kFormats);

}  // namespace

}  // namespace kvo::server
