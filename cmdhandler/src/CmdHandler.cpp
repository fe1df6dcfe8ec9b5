#include "kvo/cmdhandler/CmdHandler.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <set>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Guid.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"

namespace kvo::cmdhandler {

using kvo::com::ComPtr;
using kvo::com::Variant;
using kvo::sys::Trace;

namespace {

// Commands are created once per process: a second handler would register
// every command's menu items and buttons a second time.
std::atomic<bool> g_initialised{false};

// The object's identity, so that one command is one entry in the maps
// whichever of its interfaces it registers with.
IUnknown* Identity(IUnknown* object) {
  if (!object) return nullptr;
  ComPtr<IUnknown> unknown;
  if (FAILED(object->QueryInterface(IUnknown::iid, unknown.PutVoid())) || !unknown) return object;
  return unknown.Get();  // the slot or the caller keeps the object alive
}

// A decimal number at the start of a line: an optional sign, then digits up
// to the first other character. A line without one gives 0.
LONG ParseLong(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  LONG value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() ? value : 0;
}

// Where a comment starts in a line of the command lists: at the first "["
// or tab; the line's length when it has none. One pass over the line (a
// search for either character scans it once per character).
std::size_t CommentStart(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '[' || line[i] == '\t') return i;
  }
  return line.size();
}

// The start index closing a record: a number line that points at a
// pointer line before it.
std::optional<std::size_t> StartIndex(const LineStore& lines) {
  if (lines.Size() < 2) return std::nullopt;
  const LineStore::Line& last = lines.At(lines.Size() - 1);
  if (last.pointer) return std::nullopt;
  std::size_t start = 0;
  const auto [end, ec] = std::from_chars(last.text.data(), last.text.data() + last.text.size(), start);
  if (ec != std::errc() || end != last.text.data() + last.text.size()) return std::nullopt;
  if (start >= lines.Size() - 1 || !lines.At(start).pointer) return std::nullopt;
  return start;
}

ComPtr<IBasic> AsBasic(IUnknown* object) {
  ComPtr<IBasic> basic;
  if (object) object->QueryInterface(IBasic::iid, basic.PutVoid());
  return basic;
}

// Upper-case hexadecimal digits, as the trace has always shown them.
std::string Hex(unsigned long value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, 16);
  std::string digits(text, end);
  for (char& c : digits) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return digits;
}

// A popup menu of the editor for the length of one call.
class Popup {
 public:
  explicit Popup(IMenuHost* host) : host_(host) {
    if (host_ && FAILED(host_->CreatePopupMenu(&menu_))) menu_ = 0;
  }
  ~Popup() {
    if (menu_) host_->DestroyPopupMenu(menu_);
  }
  Popup(const Popup&) = delete;
  Popup& operator=(const Popup&) = delete;

  LONG_PTR Handle() const { return menu_; }
  LONG Count() const {
    LONG count = 0;
    if (menu_ && FAILED(host_->GetMenuItemCount(menu_, &count))) count = 0;
    return count;
  }
  // The command id of the entry at `position` and whether it is a sub-menu.
  std::pair<LONG, bool> Item(LONG position) const {
    LONG id = 0;
    BOOL subMenu = FALSE;
    if (menu_) host_->GetMenuItem(menu_, position, &id, &subMenu);
    return {id, subMenu != FALSE};
  }
  void Track(LONG_PTR point) const {
    const auto* at = reinterpret_cast<const kvo::cmdui::ScreenPoint*>(point);
    if (menu_) host_->TrackPopupMenu(menu_, at ? at->x : 0, at ? at->y : 0);
  }

 private:
  IMenuHost* host_;
  LONG_PTR menu_ = 0;
};

}  // namespace

void ResetInitialisedForTesting() { g_initialised = false; }

CCmdHandler::~CCmdHandler() {
  undo_.Clear();
  redo_.Clear();
  // A command may reach the handler while it goes: let it find no slots.
  std::vector<Slot> slots = std::move(slots_);
  slots_.clear();
  slots.clear();
  document_.Reset();
  menus_.Reset();
}

// ---------------------------------------------------------------------------
// Stores

LineStore* CCmdHandler::StoreOf(LONG store) {
  if (store == kvo::cmdstore::Settings) return &settings_;
  if (Records* records = RecordsOf(store)) return &records->lines;
  return nullptr;
}

CCmdHandler::Records* CCmdHandler::RecordsOf(LONG store) {
  if (store == kvo::cmdstore::Undo) return &undo_;
  if (store == kvo::cmdstore::Redo) return &redo_;
  return nullptr;
}

HRESULT CCmdHandler::NextLine(LONG store, LineStore::Line** line) {
  *line = nullptr;
  LineStore* lines = StoreOf(store);
  if (!lines) return S_OK;
  *line = lines->Next();
  if (*line) return S_OK;
  if (store == kvo::cmdstore::Settings) settingsOverrun_ = true;
  return E_INVALIDARG;
}

std::vector<std::string> CCmdHandler::Lines(LONG store) const {
  const LineStore* lines = store == kvo::cmdstore::Settings ? &settings_
                           : store == kvo::cmdstore::Undo   ? &undo_.lines
                           : store == kvo::cmdstore::Redo   ? &redo_.lines
                                                            : nullptr;
  std::vector<std::string> texts;
  if (lines) {
    for (std::size_t i = 0; i < lines->Size(); ++i) texts.push_back(lines->At(i).text);
  }
  return texts;
}

HRESULT CCmdHandler::LoadLong(LONG store, LONG* value) {
  if (!value) return E_POINTER;
  LineStore::Line* line = nullptr;
  const HRESULT hr = NextLine(store, &line);
  if (!line) return hr;
  *value = ParseLong(line->text);
  return S_OK;
}

HRESULT CCmdHandler::LoadString(LONG store, BSTR* text) {
  if (!text) return E_POINTER;
  LineStore::Line* line = nullptr;
  const HRESULT hr = NextLine(store, &line);
  if (!line) {
    if (FAILED(hr)) *text = nullptr;
    return hr;
  }
  std::string_view value = line->text;
  // In the command lists anything after a "[" or a tab is a comment.
  if (store == kvo::cmdstore::Settings) value = value.substr(0, CommentStart(value));
  *text = kvo::com::AllocBstrFromAnsi(value);
  return S_OK;
}

HRESULT CCmdHandler::LoadPtr(LONG store, IUnknown** object) {
  if (!object) return E_POINTER;
  LineStore::Line* line = nullptr;
  const HRESULT hr = NextLine(store, &line);
  if (!line) {
    if (FAILED(hr)) *object = nullptr;
    return hr;
  }
  *object = nullptr;
  // Only what StorePtr wrote is a pointer: text that looks like one, and
  // the lines of the command lists, never are.
  if (!line->pointer) return E_FAIL;
  if (line->object) {
    if (line->holdsReference) {
      line->holdsReference = false;  // the record's reference passes to the caller
    } else {
      line->object->AddRef();  // read a second time: the caller gets a reference of its own
    }
  }
  *object = line->object;
  return S_OK;
}

HRESULT CCmdHandler::StoreLong(LONG store, LONG value) {
  if (Records* records = RecordsOf(store)) records->lines.AppendText(std::to_string(value));
  return S_OK;
}

HRESULT CCmdHandler::StoreString(LONG store, BSTR text) {
  if (Records* records = RecordsOf(store)) records->lines.AppendText(kvo::com::BstrToAnsi(text));
  return S_OK;
}

HRESULT CCmdHandler::StorePtr(LONG store, IUnknown* object) {
  if (Records* records = RecordsOf(store)) {
    if (object) object->AddRef();
    records->lines.AppendPointer(object);
  }
  if (document_) kvo::com::CallMethod(document_.Get(), kvo::doc::SetModified, {Variant(true)});
  return S_OK;
}

HRESULT CCmdHandler::StoreUndoText(BSTR text) {
  undo_.texts.push_back(kvo::com::BstrToAnsi(text));
  return S_OK;
}

HRESULT CCmdHandler::StoreRedoText(BSTR text) {
  redo_.texts.push_back(kvo::com::BstrToAnsi(text));
  return S_OK;
}

// ---------------------------------------------------------------------------
// Registrations

HRESULT CCmdHandler::Register(IUnknown* pCmd, LONG idCount, LONG infoFlags) {
  if (!pCmd) return E_POINTER;
  ComPtr<ICommand> command;
  if (FAILED(pCmd->QueryInterface(ICommand::iid, command.PutVoid())) || !command) return E_NOINTERFACE;
  IUnknown* identity = Identity(pCmd);
  if (idCount <= 0) return S_OK;
  // A command may hold many ids (a list's entries); its id is its last one.
  for (LONG i = 0; i < idCount; ++i) {
    const std::size_t slot = slots_.size();
    slots_.push_back({command, identity, infoFlags});
    if (infoFlags & SlotDrag) dragList_.push_back(slot);
    if (infoFlags & SlotDoubleClick) doubleClickList_.push_back(slot);
  }
  idOf_[identity] = baseId_ + static_cast<LONG>(slots_.size() - 1);
  return S_OK;
}

HRESULT CCmdHandler::RegisterCLSID(IUnknown* pCmd, REFCLSID clsid) {
  classes_[kvo::com::GuidToString(clsid)] = Identity(pCmd);
  return S_OK;
}

HRESULT CCmdHandler::GetCmd(REFCLSID clsid, IUnknown** pCmd) {
  if (!pCmd) return E_POINTER;
  *pCmd = nullptr;
  const auto it = classes_.find(kvo::com::GuidToString(clsid));
  if (it == classes_.end() || !it->second) return E_FAIL;
  *pCmd = it->second;
  (*pCmd)->AddRef();
  return S_OK;
}

HRESULT CCmdHandler::RegisterAccKey(IUnknown* pCmd, LONG vKey, LONG modifier) {
  keys_.push_back({(modifier << 16) + vKey, Identity(pCmd)});
  return S_OK;
}

CCmdHandler::Registrations CCmdHandler::Mark() const {
  return {slots_.size(), dragList_.size(), doubleClickList_.size(), keys_.size()};
}

void CCmdHandler::TakeBack(const Registrations& mark, IUnknown* command) {
  slots_.resize(mark.slots);
  dragList_.resize(mark.drag);
  doubleClickList_.resize(mark.doubleClick);
  keys_.resize(mark.keys);
  idOf_.erase(command);
  std::erase_if(classes_, [command](const auto& entry) { return entry.second == command; });
}

// ---------------------------------------------------------------------------
// Init

HRESULT CCmdHandler::Init(IUnknown* pDoc, LONG baseId) {
  if (g_initialised) return E_FAIL;
  if (!pDoc) return E_POINTER;
  ComPtr<IDispatch> document;
  if (FAILED(pDoc->QueryInterface(IDomaroDoc::iid, document.PutVoid())) || !document) return E_NOINTERFACE;
  g_initialised = true;
  Trace("Init CmdHandler");
  std::string version = "Version ";
  version += kVersionText;
  Trace(version);

  baseId_ = baseId;
  document_ = document;
  pDoc->QueryInterface(IMenuHost::iid, menus_.PutVoid());
  ReadCommandLists();
  CreateCommands();
  settings_.Clear();
  return S_OK;
}

void CCmdHandler::ReadCommandLists() {
  Variant folder;
  kvo::com::CallMethod(document_.Get(), kvo::doc::GetDataDir, {}, &folder);
  if (folder.vt != VT_BSTR) return;
  const std::filesystem::path dataDir(kvo::sys::WideToUtf8(kvo::com::BstrView(folder.bstrVal)));
  // Sorted by name, so every start sets the commands up in the same order.
  // All read first, so the store takes its lines into room made once.
  std::vector<std::string> texts;
  std::size_t lines = 0;
  for (const auto& file : kvo::sys::ListFiles(dataDir, "*.kvocmd")) {
    Trace("Open: " + kvo::sys::Utf8ToAnsi(file.string()));
    auto bytes = kvo::sys::ReadFile(file);
    if (!bytes) continue;
    lines += static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\n')) + 1;
    texts.push_back(std::move(*bytes));
  }
  settings_.Reserve(settings_.Size() + lines);
  for (const std::string& text : texts) {
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      settings_.AppendText(std::string(line));
    }
  }
}

void CCmdHandler::CreateCommands() {
  settings_.SetReadIndex(0);
  while (const LineStore::Line* line = settings_.Next()) {
    const std::string text = line->text;  // the store may grow while the command reads
    const auto clsid = text.size() >= 38 ? kvo::com::ParseGuid(std::string_view(text).substr(0, 38)) : std::nullopt;
    if (!clsid) continue;
    ComPtr<ICommand> command;
    const HRESULT created = CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, ICommand::iid, command.PutVoid());
    if (FAILED(created) || !command) {
      Trace("NOT A CMD: " + text);
      TwoBeeps();
      continue;
    }
    Trace("\tCREATE CMD: " + text);
    IUnknown* identity = Identity(command.Get());
    const Registrations mark = Mark();
    settingsOverrun_ = false;
    const HRESULT hr =
        command->SetupCmd(static_cast<ICmdStore*>(this), document_.Get(), baseId_ + static_cast<LONG>(slots_.size()));
    Trace("LAST :" + Hex(static_cast<unsigned long>(baseId_ + static_cast<LONG>(slots_.size()))) +
          "   HRESULT: " + Hex(static_cast<std::uint32_t>(hr)));
    if (settingsOverrun_) {
      // The lists ended inside this command's lines: a half set-up command
      // would run on defaults nobody wrote, so it is left out.
      TakeBack(mark, identity);
      Trace("\t...SETUP FAILED");
      TwoBeeps();
      continue;
    }
    if (FAILED(hr)) Trace("\t...SETUP FAILED");
    if (!idOf_.contains(identity)) {
      // A command without a slot goes with its creation reference; nothing
      // may keep pointing at it.
      keys_.resize(std::remove_if(keys_.begin() + static_cast<std::ptrdiff_t>(mark.keys), keys_.end(),
                                  [identity](const Key& k) { return k.command == identity; }) -
                   keys_.begin());
      std::erase_if(classes_, [identity](const auto& entry) { return entry.second == identity; });
    }
  }
}

void CCmdHandler::TwoBeeps() {
  kvo::sys::Beep(100, 100);
  kvo::sys::Beep(1000, 100);
}

// ---------------------------------------------------------------------------
// The document

kvo::com::ComPtr<IBasic> CCmdHandler::Selected() const {
  if (!document_) return {};
  Variant selected;
  kvo::com::CallMethod(document_.Get(), kvo::doc::GetSelected, {}, &selected);
  if (selected.vt == VT_UNKNOWN) return AsBasic(selected.punkVal);
  if (selected.vt == VT_DISPATCH) return AsBasic(selected.pdispVal);
  return {};
}

LONG CCmdHandler::Mode() const {
  if (!document_) return 0;
  Variant mode;
  kvo::com::CallMethod(document_.Get(), kvo::doc::GetMode, {}, &mode);
  return mode.vt == VT_I4 ? mode.lVal : 0;
}

void CCmdHandler::RefreshViews(LONG hint) {
  if (document_) kvo::com::CallMethod(document_.Get(), kvo::doc::RefreshViews, {Variant(hint)});
}

void CCmdHandler::SetStatusText(const std::string& text) {
  if (document_) kvo::com::CallMethod(document_.Get(), kvo::doc::SetStatusText, {Variant::Ansi(text)});
}

void CCmdHandler::SetMessageMap(const std::string& text, LONG id) {
  if (document_) kvo::com::CallMethod(document_.Get(), kvo::doc::SetMessageMap, {Variant::Ansi(text), Variant(id)});
}

// ---------------------------------------------------------------------------
// Undo and redo

bool CCmdHandler::CloseRecord(Records& records, std::size_t oldSize, std::size_t oldTexts) {
  if (records.lines.Size() <= oldSize) return false;
  if (!records.lines.At(oldSize).pointer) {
    // Lines that do not begin with their command can never be replayed,
    // and would stand in the way of every record before them.
    records.lines.Truncate(oldSize);
    if (records.texts.size() > oldTexts) records.texts.resize(oldTexts);
    return false;
  }
  if (records.texts.size() <= oldTexts) records.texts.resize(oldTexts + 1);
  records.lines.AppendText(std::to_string(oldSize));
  return true;
}

HRESULT CCmdHandler::Replay(Records& from, Records& to, bool undoing) {
  if (from.lines.Empty()) return S_OK;
  const auto start = StartIndex(from.lines);
  if (!start) return E_UNEXPECTED;
  ComPtr<ICmdHandler> self(this);  // the command may have the editor let go of the handler
  const std::size_t toSize = to.lines.Size();
  const std::size_t toTexts = to.texts.size();

  from.lines.SetReadIndex(*start);
  {
    IUnknown* object = nullptr;
    LoadPtr(undoing ? kvo::cmdstore::Undo : kvo::cmdstore::Redo, &object);
    const auto owner = ComPtr<IUnknown>::Adopt(object);
    ComPtr<ICommand> command;
    if (owner) owner->QueryInterface(ICommand::iid, command.PutVoid());
    if (command) undoing ? command->Undo() : command->Redo();
  }
  from.lines.Truncate(*start);
  if (!from.texts.empty()) {
    SetStatusText(from.texts.back());
    from.texts.pop_back();
  }
  CloseRecord(to, toSize, toTexts);
  RefreshViews(1);
  return S_OK;
}

HRESULT CCmdHandler::undo() { return Replay(undo_, redo_, true); }
HRESULT CCmdHandler::redo() { return Replay(redo_, undo_, false); }

HRESULT CCmdHandler::TestReplay(const Records& records, LONG_PTR cmdUI, const char* nothingText) {
  if (!cmdUI) return E_POINTER;
  auto* ui = reinterpret_cast<kvo::cmdui::CommandUpdate*>(cmdUI);
  const bool enabled = !records.lines.Empty() && (Mode() & kvo::doc::ModeEdit) != 0;
  ui->Enable(enabled);
  const std::string prompt = !enabled ? nothingText : records.texts.empty() ? std::string() : records.texts.back();
  SetMessageMap(prompt, static_cast<LONG>(ui->Id()));
  return S_OK;
}

HRESULT CCmdHandler::TestUndo(LONG_PTR cmdUI) { return TestReplay(undo_, cmdUI, kNothingToUndo); }
HRESULT CCmdHandler::TestRedo(LONG_PTR cmdUI) { return TestReplay(redo_, cmdUI, kNothingToRedo); }

HRESULT CCmdHandler::Clear() {
  undo_.Clear();
  redo_.Clear();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Dispatch

ICommand* CCmdHandler::CommandOfId(LONG id) const {
  const long long index = static_cast<long long>(id) - baseId_;
  if (baseId_ < 0 || index < 0 || index >= static_cast<long long>(slots_.size())) return nullptr;
  return slots_[static_cast<std::size_t>(index)].command.Get();
}

LONG CCmdHandler::IdOf(IUnknown* command) const {
  const auto it = idOf_.find(command);
  return it == idOf_.end() ? -1 : it->second;
}

std::vector<std::size_t> CCmdHandler::EachCommandOnce(const std::vector<std::size_t>& slotList) const {
  std::vector<std::size_t> once;
  std::set<IUnknown*> seen;
  for (std::size_t slot : slotList) {
    if (seen.insert(slots_[slot].identity).second) once.push_back(slot);
  }
  return once;
}

bool CCmdHandler::RunIfEnabled(IBasic* selected, IUnknown* command) {
  const LONG id = IdOf(command);
  ComPtr<ICommand> target(CommandOfId(id));
  if (!target) return false;
  LONG state = 0;
  target->TestMenu(selected, id, &state);
  if (!(state & kvo::menustate::Enable)) return false;
  ExecuteMenu(id);
  return true;
}

HRESULT CCmdHandler::TestMenu(LONG_PTR cmdUI) {
  if (!cmdUI) return E_POINTER;
  auto* ui = reinterpret_cast<kvo::cmdui::CommandUpdate*>(cmdUI);
  const LONG id = static_cast<LONG>(ui->Id());
  ComPtr<ICommand> command(CommandOfId(id));
  if (!command || !(slots_[static_cast<std::size_t>(id - baseId_)].flags & SlotMenu)) return S_OK;
  LONG state = 0;
  command->TestMenu(Selected().Get(), id, &state);
  using namespace kvo::menustate;
  if (state & Enable) ui->Enable(true);
  if (state & Disable) ui->Enable(false);
  if (state & RadioOn) ui->SetRadio(true);
  if (state & RadioOff) ui->SetRadio(false);
  if (state & Check) ui->SetCheck(1);
  if (state & Uncheck) ui->SetCheck(0);
  return S_OK;
}

HRESULT CCmdHandler::ExecuteMenu(LONG id) {
  ComPtr<ICommand> command(CommandOfId(id));
  if (!command) return E_INVALIDARG;
  // The command may have the editor let go of the handler while it runs.
  ComPtr<ICmdHandler> self(this);
  RefreshViews(3);
  const std::size_t undoSize = undo_.lines.Size();
  const std::size_t undoTexts = undo_.texts.size();
  LONG result = 0;
  const HRESULT hr = command->Execute(id, &result);
  // A record is closed even when the command failed after writing part of
  // it: what it did is then undone from what it wrote.
  if (CloseRecord(undo_, undoSize, undoTexts)) {
    // The tree has changed since the redo records were written.
    redo_.Clear();
  }
  if (SUCCEEDED(hr)) RefreshViews(1);
  Notify(3);
  Notify(5);
  return S_OK;
}

HRESULT CCmdHandler::TestDrag(IUnknown* primary, IUnknown* secondary, LONG modifier, LONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  const auto first = AsBasic(primary);
  const auto second = AsBasic(secondary);
  for (std::size_t slot : EachCommandOnce(dragList_)) {
    ComPtr<ICommand> command(slots_[slot].command);
    LONG effect = 0;
    command->TestDrag(first.Get(), second.Get(), modifier, &effect);
    *result = effect;
    if (effect != 0) break;
  }
  return S_OK;
}

HRESULT CCmdHandler::ExecuteDrop(IUnknown* primary, IUnknown* secondary, LONG modifier, LONG_PTR point, LONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  const auto first = AsBasic(primary);
  const auto second = AsBasic(secondary);
  LONG chosen = 0;
  {
    Popup popup(menus_.Get());
    for (std::size_t slot : EachCommandOnce(dragList_)) {
      ComPtr<ICommand> command(slots_[slot].command);
      LONG effect = 0;
      command->TestDrag(first.Get(), second.Get(), modifier, &effect);
      *result = effect;
      if (effect != 0 && popup.Handle()) command->SetupMenu(popup.Handle());
    }
    const LONG count = popup.Count();
    const auto [id, subMenu] = count > 0 ? popup.Item(0) : std::pair<LONG, bool>{0, false};
    if (count >= 2 || (count == 1 && subMenu)) {
      popup.Track(point);
      *result = 1;
    } else if (count == 1) {
      *result = 1;
      chosen = id;
    }
  }
  if (chosen) ExecuteMenu(chosen);
  return S_OK;
}

HRESULT CCmdHandler::ExecuteContext(IUnknown* primary, LONG_PTR point) {
  const auto element = AsBasic(primary);
  Popup popup(menus_.Get());
  if (!popup.Handle()) return S_OK;
  std::set<IUnknown*> asked;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    if ((slots_[slot].flags & (SlotContext | SlotMenu)) != (SlotContext | SlotMenu)) continue;
    if (!asked.insert(slots_[slot].identity).second) continue;
    ComPtr<ICommand> command(slots_[slot].command);
    LONG state = 0;
    command->TestMenu(element.Get(), baseId_ + static_cast<LONG>(slot), &state);
    if (!(state & kvo::menustate::Disable)) command->SetupMenu(popup.Handle());
  }
  if (popup.Count() > 0) popup.Track(point);
  return S_OK;
}

HRESULT CCmdHandler::ExecuteHotKey(LONG_PTR message, LONG* handled) {
  if (!handled) return E_POINTER;
  *handled = 0;
  if (!message) return E_POINTER;
  const auto& msg = *reinterpret_cast<const kvo::cmdui::KeyMessage*>(message);
  LONG modifier = (msg.ctrlDown ? 2 : 0) + (msg.shiftDown ? 1 : 0);
  if (msg.message == kvo::cmdui::KeyUp) {
    modifier += 0x10;
    *handled = 1;
  }
  const LONG key = (modifier << 16) + static_cast<LONG>(msg.virtualKey);
  const auto selected = Selected();
  const std::vector<Key> keys = keys_;  // a command may register while it runs
  for (const Key& entry : keys) {
    if (entry.key == key && RunIfEnabled(selected.Get(), entry.command)) *handled = 1;
  }
  return S_OK;
}

HRESULT CCmdHandler::ExecuteDobbeltClick(LONG* handled) {
  if (!handled) return E_POINTER;
  *handled = 0;
  const auto selected = Selected();
  // Each command once, however many ids it holds.
  for (std::size_t slot : EachCommandOnce(doubleClickList_)) {
    if (RunIfEnabled(selected.Get(), slots_[slot].identity)) *handled = 1;
  }
  return S_OK;
}

HRESULT CCmdHandler::Notify(LONG event) {
  std::vector<ComPtr<ICommand>> commands;
  commands.reserve(slots_.size());
  for (const Slot& slot : slots_) commands.push_back(slot.command);
  for (const auto& command : commands) command->Notify(event);
  return S_OK;
}

HRESULT CCmdHandler::GetCommandTip(LONG id, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  ComPtr<ICommand> command(CommandOfId(id));
  if (!command) return E_INVALIDARG;
  return command->GetToolTipText(text);
}

}  // namespace kvo::cmdhandler
