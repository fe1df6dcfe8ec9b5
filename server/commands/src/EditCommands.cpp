// What the editing commands share.

#include "EditCommands.h"

#include <filesystem>

#include "kvo/com/Dispatch.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;

namespace {

// Calls the getter passed as a member pointer and returns what it wrote. The getter's result code
// is dropped, so a null element and a getter that delivers nothing both end as a null pointer.
// That is what lets SecondChildOf chain two steps without a test in between.
template <class Get>
ComPtr<IBasic> Neighbour(IBasic* element, Get get) {
  ComPtr<IBasic> found;
  if (element) (element->*get)(found.ReleaseAndGetAddressOf());
  return found;
}

}  // namespace

ComPtr<IBasic> ParentOf(IBasic* element) { return Neighbour(element, &IBasic::get_Parent); }
ComPtr<IBasic> FirstChildOf(IBasic* element) { return Neighbour(element, &IBasic::get_Child); }
ComPtr<IBasic> NextSiblingOf(IBasic* element) { return Neighbour(element, &IBasic::get_Sibling); }
ComPtr<IBasic> PrevSiblingOf(IBasic* element) { return Neighbour(element, &IBasic::get_PrevSibling); }
ComPtr<IBasic> LinkOf(IBasic* element) { return Neighbour(element, &IBasic::get_Link); }
ComPtr<IBasic> Link2Of(IBasic* element) { return Neighbour(element, &IBasic::get_Link2); }
ComPtr<IBasic> SecondChildOf(IBasic* element) { return NextSiblingOf(FirstChildOf(element).Get()); }

LONG TypeOf(IBasic* element) {
  LONG type = 0;
  if (element) element->get_type(&type);
  return type;
}

// COM promises a stable pointer for an object only when it is asked for IUnknown, so two interface
// pointers of one element may differ although the element is the same. Both sides are therefore
// queried before comparing. Two nulls do not count as the same element.
bool SameElement(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  ComPtr<IUnknown> ia, ib;
  a->QueryInterface(IUnknown::iid, ia.PutVoid());
  b->QueryInterface(IUnknown::iid, ib.PutVoid());
  return ia && ia.Get() == ib.Get();
}

bool IsWithin(IBasic* inner, IBasic* outer) {
  // The climb starts at `inner` itself and ends when an element has no parent. A null `inner`
  // skips the loop, and a null `outer` matches nothing, so both give false.
  for (ComPtr<IBasic> at(inner); at; at = ParentOf(at.Get())) {
    if (SameElement(at.Get(), outer)) return true;
  }
  return false;
}

void MoveChildren(IBasic* from, IBasic* to) {
  if (!from || !to) return;
  // The first child is fetched anew each round, because Remove makes the next one first. `child`
  // holds a reference while the element belongs to neither parent.
  while (auto child = FirstChildOf(from)) {
    child->Remove();
    if (FAILED(to->InsertChild(child.Get(), nullptr))) break;
  }
}

// `what` must not be empty: an empty string is found at every position, so the loop would not end
// with a non-empty `with`.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a replacement that contains `what` is not
  // replaced again: "a" by "aa" turns "aba" into "aaba", continues at 2 and ends with "aabaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string ElementText(IBasic* element) {
  Bstr text;
  if (element) element->get_Text(text.Out());
  return text.Ansi();
}

std::string IniStringOf(IBasic* element) {
  Bstr text;
  if (element) element->get_IniString(text.Out());
  return text.Ansi();
}

std::vector<ComPtr<IBasic>> WalkElements(IVisitAll* visit, IBasic* start, LONG route, std::string_view rule) {
  std::vector<ComPtr<IBasic>> found;
  if (!visit || !start || FAILED(visit->start(start, route, Bstr::FromAnsi(rule).Get()))) return found;
  LONG count = 0;
  visit->GetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IBasic> element;
    // A failed or null item ends the list; the elements gathered before it are still returned.
    if (FAILED(visit->GetItem(i, element.ReleaseAndGetAddressOf())) || !element) break;
    found.push_back(std::move(element));
  }
  return found;
}

std::vector<ComPtr<IBasic>> SubtreeElements(IBasic* start, std::string_view rule) {
  ComPtr<IVisitAll> visit;
  // The result is not tested here: if no walk object is made, `visit` stays null and WalkElements
  // answers with an empty list.
  CreateServerObject(CLSID_VisitAll, IVisitAll::iid, visit.PutVoid());
  return WalkElements(visit.Get(), start, 4, rule);
}

ComPtr<IBasic> AsBasicElement(const ComPtr<IUnknown>& object) {
  ComPtr<IBasic> basic;
  if (object) object->QueryInterface(IBasic::iid, basic.PutVoid());
  return basic;
}

std::string DataFile(std::string_view dataDir, std::string_view name) {
  // The path operator adds a separator where one is needed. An absolute `name` replaces the data
  // folder instead of being appended to it.
  return (std::filesystem::path(dataDir) / std::filesystem::path(name)).string();
}

std::string FileMissingText(std::string_view path) {
  // E6 is the single ANSI byte for the Danish ae letter. The escape ends at the "s" because that
  // is no hex digit; a following letter from a to f would be taken into it.
  return "Filen \"" + std::string(path) + "\" kan ikke l\xE6ses";
}

// ---------------------------------------------------------------------------
// One element's record

HRESULT CElementRecordCmd::WriteUndoRecord(IBasic* element) {
  StoreUndoText();
  StorePtr(kvo::cmdstore::Undo, GetUnknown());
  return StorePtr(kvo::cmdstore::Undo, element);
}

HRESULT CElementRecordCmd::Undo() {
  return Replay(kvo::cmdstore::Undo, kvo::cmdstore::Redo, kind_ == Kind::Deleted);
}

HRESULT CElementRecordCmd::Redo() {
  return Replay(kvo::cmdstore::Redo, kvo::cmdstore::Undo, kind_ == Kind::Created);
}

// Takes the element from one store, flips its state and writes the same record to the other, so
// undo and redo can alternate. A failed load or an object that is no IBasic returns before
// anything is changed.
HRESULT CElementRecordCmd::Replay(LONG from, LONG to, bool restore) {
  ComPtr<IUnknown> loaded;
  if (const HRESULT hr = LoadPtr(from, loaded); FAILED(hr)) return hr;
  const ComPtr<IBasic> element = AsBasicElement(loaded);
  if (!element) return E_FAIL;
  slot_ == Slot::Primary ? SetPrimary(element.Get()) : SetSecondary(element.Get());
  // The result is kept until the end, so the record reaches the other store whatever Delete or
  // UnDelete answers, and the caller still gets that answer.
  const HRESULT hr = restore ? element->UnDelete() : element->Delete();
  // Command first, then element, the same order as in WriteUndoRecord.
  StorePtr(to, GetUnknown());
  StorePtr(to, element.Get());
  StoreTextOf(to);
  return hr;
}

// ---------------------------------------------------------------------------
// The library managers and the links they make

namespace {

template <class Manager>
ComPtr<Manager> PublishedManager(IDispatch* document, const char* name) {
  ComPtr<Manager> manager;
  if (!document) return manager;
  kvo::com::Variant object;
  kvo::com::CallMethod(document, kvo::doc::GetObject, {kvo::com::Variant::Ansi(name)}, &object);
  // The answer may come as either pointer type. IDispatch derives from IUnknown, so punkVal is
  // valid for both; any other type leaves the manager null.
  if ((object.vt == VT_UNKNOWN || object.vt == VT_DISPATCH) && object.punkVal)
    object.punkVal->QueryInterface(Manager::iid, manager.PutVoid());
  return manager;
}

}  // namespace

ComPtr<ICmdFLManager> LinkManagerOf(IDispatch* document) {
  return PublishedManager<ICmdFLManager>(document, kFLManagerName);
}

ComPtr<ICmdFBManager> BlockManagerOf(IDispatch* document) {
  return PublishedManager<ICmdFBManager>(document, kFBManagerName);
}

HRESULT CLinkCmd::SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) {
  if (const HRESULT hr = CElementRecordCmd::SetupCmd(store, document, baseId); FAILED(hr)) return hr;
  LONG count = 0;
  // Without a manager `count` stays 0, nothing is registered and setup still succeeds.
  if (const auto manager = Manager()) manager->Init(baseId, &count);
  if (count > 0) Store()->Register(GetUnknown(), count, Settings().infoFlags);
  return S_OK;
}

HRESULT CLinkCmd::MakeLink(ICmdFLManager* manager, LONG commandId, bool exchange) {
  if (exchange) {
    // Both elements are held locally, because SetPrimary overwrites the slot that SetSecondary
    // needs afterwards.
    const ComPtr<IBasic> primary(Primary()), secondary(Secondary());
    SetPrimary(secondary.Get());
    SetSecondary(primary.Get());
  }
  ComPtr<IBasic> link;
  // `manager` must not be null. An undo record is written only for a link that really exists;
  // otherwise the method still returns S_OK.
  if (SUCCEEDED(manager->CreateLink(commandId, Primary(), Secondary(), link.ReleaseAndGetAddressOf())) && link)
    WriteUndoRecord(link.Get());
  ShowStatusText();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Definition files

HRESULT CDefinitionFileCmd::SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) {
  const HRESULT hr = CElementRecordCmd::SetupCmd(store, document, baseId);
  if (FAILED(hr)) return hr;
  return LoadSettingText(fileName_);
}

HRESULT CreateFreshCopy(IFileManager2* files, IBasic* project, ComPtr<IBasic>& element) {
  element.Reset();
  files->CreateElementEx(0, project, element.ReleaseAndGetAddressOf());
  // The file is closed whether or not an element came out, and success is judged by the element
  // alone. `files` must already be open.
  files->Close();
  return element ? S_OK : E_FAIL;
}

CDefinitionFileCmd::Read CDefinitionFileCmd::ReadDefinition(std::string_view fileName, ComPtr<IBasic>& element) {
  element.Reset();
  ComPtr<IFileManager2> files;
  CreateServerObject(CLSID_FileManager, IFileManager2::iid, files.PutVoid());
  // A file manager that cannot be created counts as Unreadable, just like a file that does not
  // open. Past this line CreateFreshCopy does the closing.
  if (!files || FAILED(files->Open(Bstr::FromAnsi(DataFile(GetDataDir(), fileName)).Get()))) return Read::Unreadable;
  return SUCCEEDED(CreateFreshCopy(files.Get(), GetRootObject().Get(), element)) ? Read::Done : Read::NoElement;
}

CDefinitionFileCmd::Read CDefinitionFileCmd::ReadOwnDefinition(ComPtr<IBasic>& element) {
  const Read read = ReadDefinition(fileName_, element);
  // Nothing happens: say so instead of reporting success.
  if (read == Read::Unreadable) SetStatusText(FileMissingText(DataFile(GetDataDir(), fileName_)));
  return read;
}

HRESULT CDefinitionFileCmd::CreateFromFile(ComPtr<IBasic>& element) {
  // Emptied before reading, so the secondary slot does not keep an earlier element when the read
  // fails.
  SetSecondary(nullptr);
  const Read read = ReadOwnDefinition(element);
  SetSecondary(element.Get());
  return read == Read::Done ? S_OK : E_FAIL;
}

}  // namespace kvo::server
