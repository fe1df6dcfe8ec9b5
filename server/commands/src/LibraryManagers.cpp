// The function-block and function-link library managers: commands that
// open the libraries of the user-library folder, read their entries and
// publish their private interfaces in the document, so the insertion, link
// and store commands and the library dialogs share one set of open files.

#include <algorithm>
#include <limits>

#include "EditCommands.h"
#include "LibraryShelf.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/Strings.h"
#include "kvo/server/commands/CommandLists.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/server/commands/MenuBuilder.h"
#include "kvo/sys/Hooks.h"
#include "kvo/ui/Menu.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;

namespace {

// Ids an insertion command claims beyond the entries found at start-up, for
// the entries stored while the editor runs.
constexpr LONG kSpareIds = 50;
// A range whose size is not known yet takes every row.
constexpr LONG kWholeRange = std::numeric_limits<LONG>::max();

// An entry's item under its category. Both are the user's texts (an
// element's name, a category typed in): shown as they are, without mnemonics.
void InsertEntry(CMenuBuilder& builder, LONG id, const LibraryEntry& entry) {
  builder.InsertByPath(id, kvo::ui::MenuLiteral(entry.menuText), kvo::ui::MenuLiteral(entry.category));
}

// What both managers add to the command base: the published interface, the
// libraries, and the edit dialog as their execution.
template <class Interface>
class CLibraryManager : public kvo::com::ComExtend<CCmdBase, Interface> {
 public:
  // The base set-up comes first because CallDocument needs the document passed to it. The manager
  // then hands itself to the document under objectName_, which lets other commands reach the open
  // libraries. If the base fails, nothing is registered.
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override {
    if (const HRESULT hr = CCmdBase::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
    this->RegisterCLSID(clsid_);
    this->CallDocument(kvo::doc::RegisterObject,
                       {Variant::Ansi(objectName_), Variant(static_cast<IUnknown*>(static_cast<Interface*>(this)))});
    return S_OK;
  }

  HRESULT GetCategory(LONG index, BSTR* category) override { return shelf_.GetCategory(index, category); }
  HRESULT GetLibrary(LONG index, IUnknown** library) override { return shelf_.GetLibrary(index, library); }
  HRESULT TranslateLibs(IUnknown* visitor, LONG) override { return shelf_.Translate(visitor); }

 protected:
  CLibraryManager(REFCLSID clsid, const char* objectName, LibraryKind kind, const char* extension,
                  const char* recordType, const char* className)
      : clsid_(clsid), objectName_(objectName), kind_(kind), shelf_(extension, recordType, className) {}

  HRESULT ExecuteCmd(LONG, LONG*) override {
    // Any result other than 1 leaves the shelf as it was read. After 1 the dialog may have deleted
    // records, which moves the positions of those behind them, so Reload must read everything
    // again before a row is used.
    if (RunLibraryEditDialog(kind_, this->Primary(), this->Document()) != 1) return S_OK;
    this->ShowStatusText();
    return this->Reload();
  }

  void OpenLibraries() {
    Variant folder;
    this->CallDocument(kvo::doc::GetUserLibsDir, {}, &folder);
    shelf_.Open(folder.vt == VT_BSTR ? kvo::com::BstrToUtf8(folder.bstrVal) : std::string());
  }

  void SetHelpId(LONG commandId, LONG helpId) {
    this->CallDocument(kvo::doc::SetHelpId,
                       {Variant(static_cast<std::int32_t>(commandId)), Variant(static_cast<std::int32_t>(helpId))});
  }

  static std::string Text(IFileManager2& library, const char* tag, bool* present = nullptr) {
    return RecordText(&library, tag, present);
  }

  CLSID clsid_;
  const char* objectName_;
  LibraryKind kind_;
  CLibraryShelf shelf_;
};

// ---------------------------------------------------------------------------
// Function blocks

class CCmdFBManager final : public CLibraryManager<ICmdFBManager> {
 public:
  CCmdFBManager()
      : CLibraryManager(CLSID_CmdFBManager, kFBManagerName, LibraryKind::FunctionBlocks, ".kvb", "FB",
                        "CCmdFBManager") {}

  // Menu ids are firstId_ plus the row, so the order matters: files opened, rows read, then the
  // menu built from them. A menu built before ReadEntries would show the former entries.
  HRESULT Reload() override {
    OpenLibraries();
    shelf_.ReadEntries([this](IFileManager2& library, LibraryEntry& entry, LONG row) {
      LONG helpId = 0;
      if (InRange(row) && RecordNumber(&library, libtag::HelpId, helpId)) SetHelpId(firstId_ + row, helpId);
      bool hasKey = false;
      // Only the presence of this tag counts, not its text: a record without it shows no shortcut
      // even if it has a key text. With both, Pump and Ctrl+P give Pump, a tab and Ctrl+P, and a
      // Windows menu sets what follows the tab in its own column.
      RecordText(&library, libtag::VirtualKey, &hasKey);
      const std::string keyText = hasKey ? Text(library, libtag::KeyText) : std::string();
      entry.menuText = Text(library, libtag::Text);
      if (!keyText.empty()) entry.menuText += "\t" + keyText;
    });
    RebuildMainMenu();
    return S_OK;
  }

  // Claims the ids from firstId on and returns their number in idCount, so the caller can start
  // the next command behind them. The popup's name and position, and initialised_, must be set
  // before Reload, which already builds the menu from them.
  HRESULT Init(LONG firstId, BSTR popupName, LONG menuPosition, LONG* idCount) override {
    if (!idCount) return E_POINTER;
    firstId_ = firstId;
    popupName_ = kvo::com::BstrToAnsi(popupName);
    menuPosition_ = menuPosition;
    initialised_ = true;
    claimed_ = kWholeRange;
    Reload();
    // With 12 entries 62 ids are claimed. From a firstId of 2000 that is 2000 to 2061, so rows 0
    // to 61 are usable and 50 new entries find an id without a restart.
    claimed_ = static_cast<LONG>(shelf_.Entries().size()) + kSpareIds;
    *idCount = claimed_;
    kvo::sys::Trace("SERVER_VERSION: " + LoadResString(str::AppVersion));
    return S_OK;
  }

  HRESULT AddToMenu(LONG_PTR menu) override {
    CMenuBuilder builder(MenuHost());
    builder.SetMenu(menu);
    AddEntries(builder);
    return S_OK;
  }

  // The element is made for the open project but not inserted in its tree; the caller owns the
  // reference. It can be set even with a failing result, when the shelf made it but could not find
  // its record again for the help id.
  HRESULT CreateEntry(LONG commandId, IBasic** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    const LibraryEntry* entry = EntryOf(commandId);
    if (!entry) return E_FAIL;
    ComPtr<IBasic> made;
    const HRESULT hr = shelf_.CreateEntryElement(*entry, GetRootObject().Get(), made);
    *element = made.Detach();
    return hr;
  }

  // A caller tells by element, not by the result, whether a block was made. If it is set, parent
  // has been given it as a child and the caller still holds a reference to release.
  HRESULT CreateAndInsert(LONG commandId, IBasic* parent, IBasic** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    if (!parent) return E_POINTER;
    CreateEntry(commandId, element);
    if (*element) parent->InsertChild(*element, nullptr);
    return S_OK;
  }

  HRESULT GetDescription(LONG commandId, BSTR* description) override {
    if (!description) return E_POINTER;
    *description = nullptr;
    const LibraryEntry* entry = EntryOf(commandId);
    if (!entry) return E_FAIL;
    *description = kvo::com::AllocBstrFromAnsi(entry->description);
    return S_OK;
  }

 private:
  // Rows past the ids claimed at start-up would take the next command's
  // ids: they wait for the next start.
  bool InRange(LONG row) const { return row >= 0 && row < claimed_; }
  // Turns a command id back into its row, the reverse of the sum in AddEntries. Null covers ids
  // below firstId_, ids past the claim and spare ids that no entry uses yet.
  const LibraryEntry* EntryOf(LONG commandId) const {
    const LONG row = commandId - firstId_;
    return InRange(row) ? shelf_.EntryAt(row) : nullptr;
  }

  void AddEntries(CMenuBuilder& builder) {
    if (!initialised_) return;
    // The limit is the first id after the claim, 2062 for 62 ids from 2000. While the claim is
    // still open the sum could overflow a LONG, so the constant is passed instead.
    builder.SetLimitId(claimed_ == kWholeRange ? kWholeRange : firstId_ + claimed_);
    const auto& entries = shelf_.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
      InsertEntry(builder, firstId_ + static_cast<LONG>(i), entries[i]);
  }

  void RebuildMainMenu() {
    if (!initialised_ || !MenuHost()) return;
    CMenuBuilder builder(MenuHost());
    const LONG_PTR top = builder.TopPopup(menuPosition_);
    if (!top) return;
    builder.SetMenu(builder.FindOrCreatePopup(top, popupName_));
    if (!builder.GetMenu()) return;
    // Cleared before filling, or entries deleted from the libraries would stay and the others
    // would appear twice.
    builder.ClearMenu();
    AddEntries(builder);
  }

  LONG firstId_ = 0;
  LONG claimed_ = kWholeRange;
  bool initialised_ = false;
  std::string popupName_;
  LONG menuPosition_ = 0;
};

// ---------------------------------------------------------------------------
// Function links

// The link kinds by their offset from a caller's first id; library entries
// follow them.
enum LinkKind : LONG { FollowLink = 0, DoubleLink = 1, NewFunctionLink = 2, FirstLibraryLink = 3 };

// Serves several callers: each firstId has a range of its own, and the same row has a different
// command id in each. It builds no main menu; a caller's popup is filled for one pair of elements,
// and CreateLink later turns the chosen id into links between them.
class CCmdFLManager final : public CLibraryManager<ICmdFLManager> {
 public:
  CCmdFLManager()
      : CLibraryManager(CLSID_CmdFLManager, kFLManagerName, LibraryKind::FunctionLinks, ".kvl", "FL",
                        "CCmdFLManager") {}

  // One file manager is kept for all definition files. If it cannot be created, construction still
  // succeeds and Definition returns null, so entries stay listed but no link can be built.
  HRESULT FinalConstruct() override {
    CreateServerObject(CLSID_FileManager, IFileManager2::iid, definitions_.PutVoid());
    return S_OK;
  }

  HRESULT Reload() override {
    OpenLibraries();
    shelf_.ReadEntries([this](IFileManager2& library, LibraryEntry& entry, LONG row) {
      LONG helpId = 0;
      const bool hasHelpId = RecordNumber(&library, libtag::HelpId, helpId);
      entry.description = ExpandMenuText(entry.description, lastFirst_ + FirstLibraryLink + row);
      // Help id and message text belong to a command id, so they are set for each range that holds
      // the row. With ranges from 1000 and 3000, row 4 has the ids 1007 and 3007.
      for (const Range& range : ranges_) {
        const LONG id = range.first + FirstLibraryLink + row;
        if (!range.Holds(id)) continue;
        if (hasHelpId) SetHelpId(id, helpId);
        SetMessageMap(entry.description, id);
      }
      LONG type = 0;
      if (RecordNumber(&library, libtag::PrimaryType, type)) entry.primaryType = static_cast<SHORT>(type);
      if (RecordNumber(&library, libtag::SecondaryType, type)) entry.secondaryType = static_cast<SHORT>(type);
      entry.menuText = Text(library, libtag::Text);
    });
    return S_OK;
  }

  // A repeated call with the same firstId reuses its range, so ranges_ holds no first id twice.
  // The range is open while Reload runs and is then cut to the entries found plus the spare ids.
  HRESULT Init(LONG firstId, LONG* idCount) override {
    if (!idCount) return E_POINTER;
    lastFirst_ = firstId;
    Range* range = RangeFrom(firstId);
    if (!range) range = &ranges_.emplace_back(Range{firstId, kWholeRange});
    range->count = kWholeRange;
    Reload();
    // Looked up again after Reload has called out to the document: a pointer into ranges_ is good
    // only until another range is added.
    range = RangeFrom(firstId);
    // With 10 entries and a firstId of 1000 the range covers 1000 to 1059: the fixed kinds take
    // 1000 to 1002, the entries 1003 to 1012, and the rest is spare.
    range->count = static_cast<LONG>(shelf_.Entries().size()) + kSpareIds;
    *idCount = range->count;
    return S_OK;
  }

  HRESULT AddToMenu(IBasic* controlling, IBasic* controlled, LONG_PTR menu) override {
    return AddToMenuFrom(lastFirst_, controlling, controlled, menu);
  }

  HRESULT AddToMenuFrom(LONG firstId, IBasic* controlling, IBasic* controlled, LONG_PTR menu) override {
    const Range* range = RangeFrom(firstId);
    if (!range) return E_INVALIDARG;
    SetPrimary(controlling);
    SetSecondary(controlled);
    const LONG typeP = TypeOf(controlling), typeS = TypeOf(controlled);
    CMenuBuilder builder(MenuHost());
    builder.SetMenu(menu);
    builder.SetLimitId(range->count == kWholeRange ? kWholeRange : range->first + range->count);
    const auto& entries = shelf_.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const LibraryEntry& entry = entries[i];
      const LONG id = range->first + FirstLibraryLink + static_cast<LONG>(i);
      // Entries that do not fit the pair are skipped but still counted in the id: if only rows 2
      // and 5 fit, they get first + 5 and first + 8. CreateLink and GetDescription find the row by
      // subtraction and depend on this.
      if (entry.primaryType != typeP || entry.secondaryType != typeS || !range->Holds(id)) continue;
      InsertEntry(builder, id, entry);
      SetMessageMap(ExpandMenuText(entry.description, id), id);
    }
    const bool sameMainType = MainTypeOf(controlling) == MainTypeOf(controlled);
    const bool configuration = (GetMode() & kvo::doc::ModeConf) != 0;
    // Offered after the library entries but inserted at the top, the follow link stands above
    // them, while the other two kinds are appended below.
    if (sameMainType) Offer(builder, *range, FollowLink, str::FollowLink, str::FollowLinkPrompt, true);
    if (configuration && typeP != kvo::elem::TypeSystemInput && sameMainType)
      Offer(builder, *range, DoubleLink, str::DoubleLink, str::DoubleLinkPrompt, false);
    if (configuration) Offer(builder, *range, NewFunctionLink, str::NewFunctionLink, str::NewFunctionLinkPrompt, false);
    return S_OK;
  }

  // The id alone selects what is built. Whether the types suit is decided when the menu is filled,
  // so an id must be used with the pair it was offered for. On success link is the half below
  // controlling, and the caller owns the reference.
  HRESULT CreateLink(LONG commandId, IBasic* controlling, IBasic* controlled, IBasic** link) override {
    if (!link) return E_POINTER;
    *link = nullptr;
    if (!controlling || !controlled) return E_POINTER;
    SetPrimary(controlling);
    SetSecondary(controlled);
    const Range* range = RangeHolding(commandId);
    // An id outside the ranges is measured from the last Init. If it lies below that, kind is
    // negative, the default branch passes on a negative row, EntryAt refuses it and the result is
    // E_FAIL.
    const LONG kind = commandId - (range ? range->first : lastFirst_);
    ComPtr<IBasic> made;
    switch (kind) {
      case FollowLink:
        made = PairedLinks("linkFromRes.def", "linkToRes.def");
        break;
      case DoubleLink:
        made = PairedLinks("doubleLink.def", "doubleLink.def");
        break;
      case NewFunctionLink:
        made = NewLink();
        break;
      default:
        made = LibraryLink(kind - FirstLibraryLink);
        break;
    }
    if (!made) return E_FAIL;
    *link = made.Detach();
    return S_OK;
  }

  HRESULT GetDescription(LONG commandId, BSTR* description) override {
    if (!description) return E_POINTER;
    *description = nullptr;
    // The fixed kinds have no entry: their offsets 0 to 2 give the rows -3 to -1, for which
    // EntryAt returns null and the call fails.
    const Range* range = RangeHolding(commandId);
    const LibraryEntry* entry =
        shelf_.EntryAt(commandId - (range ? range->first : lastFirst_) - FirstLibraryLink);
    if (!entry) return E_FAIL;
    *description = kvo::com::AllocBstrFromAnsi(entry->description);
    return S_OK;
  }

 private:
  // The ids one caller claimed.
  struct Range {
    LONG first = 0;
    LONG count = 0;
    // The open count is tested before the sum, as a positive first plus the largest LONG would
    // overflow. With first 1000 and count 60, 1059 is held and 1060 is not.
    bool Holds(LONG id) const { return id >= first && (count == kWholeRange || id < first + count); }
  };

  Range* RangeFrom(LONG firstId) {
    const auto it = std::find_if(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.first == firstId; });
    return it == ranges_.end() ? nullptr : &*it;
  }
  const Range* RangeHolding(LONG id) const {
    const auto it = std::find_if(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.Holds(id); });
    return it == ranges_.end() ? nullptr : &*it;
  }

  static LONG MainTypeOf(IBasic* element) {
    LONG mainType = 0;
    if (element) element->get_MainType(&mainType);
    return mainType;
  }

  void Offer(CMenuBuilder& builder, const Range& range, LinkKind kind, UINT text, UINT prompt, bool atTop) {
    const LONG id = range.first + kind;
    atTop ? builder.InsertAtTop(id, LoadResString(text)) : builder.Append(id, LoadResString(text));
    SetMessageMap(ExpandMenuText(LoadResString(prompt), id), id);
  }

  // The first record of its type in a definition file of the data folder,
  // with new ids of the open project; the file is closed again at once.
  ComPtr<IBasic> Definition(const char* file, const char* recordType) {
    ComPtr<IBasic> element;
    if (!definitions_) return element;
    definitions_->Close();
    // Whether opening, finding or creating fails, control still reaches the second Close, and the
    // callers test for a null element.
    if (SUCCEEDED(definitions_->Open(Bstr::FromAnsi(DataFile(GetDataDir(), file)).Get()))) {
      LONG at = 0;
      if (SUCCEEDED(definitions_->Find(Bstr::FromAnsi(recordType).Get(), &at)) && at >= 0)
        definitions_->CreateElementEx(at, GetRootObject().Get(), element.ReleaseAndGetAddressOf());
    }
    definitions_->Close();
    return element;
  }

  // A follow link or a double link: a below P, b below S, each the other's partner.
  ComPtr<IBasic> PairedLinks(const char* controllingFile, const char* controlledFile) {
    // A double link names the same file twice. Each call of Definition opens it anew and makes
    // another element, so a and b are separate halves.
    const auto a = Definition(controllingFile, "LINK");
    const auto b = a ? Definition(controlledFile, "LINK") : ComPtr<IBasic>();
    if (!a || !b) return {};
    a->put_Link2(b.Get());
    b->put_Link2(a.Get());
    // Both halves exist and know each other before either enters the tree, so a missing definition
    // leaves the tree as it was.
    Primary()->InsertChild(a.Get(), nullptr);
    Secondary()->InsertChild(b.Get(), nullptr);
    return a;
  }

  // The input and output proxies of a function link: the first child of
  // the first inputs and of the first outputs element in its subtree.
  bool FindProxies(IBasic* function, ComPtr<IBasic>& in, ComPtr<IBasic>& out) {
    auto firstChildOfFirst = [&](const char* rule) {
      const auto found = WalkElements(GetVisitAll(), function, 4, rule);
      return found.empty() ? ComPtr<IBasic>() : FirstChildOf(found.front().Get());
    };
    in = firstChildOfFirst("{(T='35')}");
    out = firstChildOfFirst("{(T='36')}");
    return in && out;
  }

  ComPtr<IBasic> NewLink() {
    const auto function = Definition("fl.def", "FL");
    ComPtr<IBasic> in, out;
    if (!function || !FindProxies(function.Get(), in, out)) return {};
    LONG helpId = 0;
    function->get_HelpID(&helpId);
    in->put_type(TypeOf(Primary()));
    out->put_type(TypeOf(Secondary()));
    auto link = ProxyLink(function.Get(), in.Get(), out.Get(), helpId);
    if (!link) return link;
    RefreshViews(1);
    SelectItem(link.Get(), true);
    // OpenFunction is passed no element, so the new link is selected first.
    CallDocument(kvo::doc::OpenFunction, {Variant(true)});
    return link;
  }

  // Unlike NewLink, this leaves the proxy types as the library stored them and does not open the
  // function. Its own failures return before ProxyLink, with nothing added to the tree.
  ComPtr<IBasic> LibraryLink(LONG row) {
    const LibraryEntry* entry = shelf_.EntryAt(row);
    if (!entry) return {};
    ComPtr<IBasic> function;
    if (FAILED(shelf_.CreateEntryElement(*entry, GetRootObject().Get(), function)) || !function) return {};
    ComPtr<IBasic> in, out;
    if (!FindProxies(function.Get(), in, out)) return {};
    LONG helpId = 0;
    function->get_HelpID(&helpId);
    return ProxyLink(function.Get(), in.Get(), out.Get(), helpId);
  }

  // The function link inside a proxy link below P, its partner below S;
  // the proxies point at the linked elements and at the proxy links.
  ComPtr<IBasic> ProxyLink(IBasic* function, IBasic* in, IBasic* out, LONG helpId) {
    const auto a = Definition("linkToProxy.def", "LINK");
    const auto b = a ? Definition("linkFromProxy.def", "LINK") : ComPtr<IBasic>();
    if (!a || !b) return {};
    a->put_HelpID(helpId);
    b->put_HelpID(helpId);
    // The halves know each other through Link here, while PairedLinks uses Link2: on a proxy link
    // Link2 leads to the proxy, whose own Link2 leads back.
    a->put_Link(b.Get());
    b->put_Link(a.Get());
    a->put_Link2(in);
    b->put_Link2(out);
    in->put_Link2(a.Get());
    out->put_Link2(b.Get());
    in->put_Link(Primary());
    out->put_Link(Secondary());
    Primary()->InsertChild(a.Get(), nullptr);
    Secondary()->InsertChild(b.Get(), nullptr);
    a->InsertChild(function, nullptr);
    return a;
  }

  std::vector<Range> ranges_;
  // The first id of the latest Init: the range AddToMenu uses, and the base for an id that no
  // range holds.
  LONG lastFirst_ = 0;
  ComPtr<IFileManager2> definitions_;
};

const ClassCreator kCreators[] = {
    {CLSID_CmdFBManager, &kvo::com::CreateObject<CCmdFBManager>},
    {CLSID_CmdFLManager, &kvo::com::CreateObject<CCmdFLManager>},
};
// The initialiser does the work, registering both classes during static initialisation. The value
// itself is not read, hence maybe_unused.
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators);

}  // namespace

}  // namespace kvo::server
