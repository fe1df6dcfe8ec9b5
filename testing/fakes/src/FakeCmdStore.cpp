/*
 * Keeps each store as a list of text entries with its own read position: stores append at the end,
 * loads take the entry at the position and move it on. Numbers and object pointers are also
 * written as text, so a replay must load entries with the same kinds of call, in the order they
 * were stored. Appending leaves the read position alone, so a test rewinds before replaying.
 * Object references travel beside the text in one list shared by undo and redo.
 */
#include "kvo/fakes/FakeCmdStore.h"

#include <algorithm>
#include <cstdlib>

#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/interfaces/DomaroDoc.h"

namespace kvo::fakes {

using kvo::com::Variant;

// Releases the references StorePtr took that no LoadPtr has handed on.
FakeCmdStore::~FakeCmdStore() {
  for (IUnknown* p : held_) p->Release();
}

void FakeCmdStore::SetSettings(std::vector<std::string> lines) {
  settings_.entries = std::move(lines);
  settings_.read = 0;
}

FakeCmdStore::Store* FakeCmdStore::StoreOf(LONG store) {
  switch (store) {
    case kvo::cmdstore::Settings:
      return &settings_;
    case kvo::cmdstore::Undo:
      return &undo_;
    case kvo::cmdstore::Redo:
      return &redo_;
    default:
      return nullptr;
  }
}

// An unknown store number gets a static empty list, so the returned reference stays valid.
const std::vector<std::string>& FakeCmdStore::Entries(LONG store) const {
  static const std::vector<std::string> none;
  switch (store) {
    case kvo::cmdstore::Settings:
      return settings_.entries;
    case kvo::cmdstore::Undo:
      return undo_.entries;
    case kvo::cmdstore::Redo:
      return redo_.entries;
    default:
      return none;
  }
}

void FakeCmdStore::Rewind(LONG store, std::size_t position) {
  if (Store* s = StoreOf(store)) s->read = position;
}

// Drops only the text; objects stored through StorePtr stay held until the store is destroyed.
void FakeCmdStore::ClearStore(LONG store) {
  if (Store* s = StoreOf(store)) {
    s->entries.clear();
    s->read = 0;
  }
}

const std::string* FakeCmdStore::Next(LONG store) {
  Store* s = StoreOf(store);
  if (!s) return nullptr;
  // Like kvocore's store, a read past the end moves the index on as well.
  const std::size_t at = s->read++;
  return at < s->entries.size() ? &s->entries[at] : nullptr;
}

// What a load answers when Next gave no line: reading past the end of a
// store fails; other store numbers are ignored.
static HRESULT NoLine(LONG store) {
  return store == kvo::cmdstore::Settings || store == kvo::cmdstore::Undo || store == kvo::cmdstore::Redo
             ? E_INVALIDARG
             : S_OK;
}

HRESULT FakeCmdStore::Register(IUnknown* pCmd, LONG idCount, LONG infoFlags) {
  registrations_.push_back({pCmd, idCount, infoFlags});
  return S_OK;
}

HRESULT FakeCmdStore::RegisterCLSID(IUnknown* pCmd, REFCLSID clsid) {
  // No reference is taken here, so the command must outlive its entry; registering the same class
  // again replaces the pointer.
  commands_[clsid] = pCmd;
  return S_OK;
}

HRESULT FakeCmdStore::GetCmd(REFCLSID clsid, IUnknown** pCmd) {
  if (!pCmd) return E_POINTER;
  *pCmd = nullptr;
  auto it = commands_.find(clsid);
  if (it == commands_.end() || !it->second) return E_FAIL;
  *pCmd = it->second;
  (*pCmd)->AddRef();
  return S_OK;
}

HRESULT FakeCmdStore::RegisterAccKey(IUnknown* pCmd, LONG vKey, LONG modifier) {
  // Packs both values into one number, modifier above the low 16 bits: modifier 2 with key 90
  // gives 131072 + 90 = 131162.
  keys_.emplace_back(pCmd, (modifier << 16) + vKey);
  return S_OK;
}

HRESULT FakeCmdStore::LoadLong(LONG store, LONG* value) {
  if (!value) return E_POINTER;
  const std::string* line = Next(store);
  // On this path the caller's value stays untouched, even when the answer is S_OK for an unknown
  // store.
  if (!line) return NoLine(store);
  *value = static_cast<LONG>(std::strtol(line->c_str(), nullptr, 10));
  return S_OK;
}

HRESULT FakeCmdStore::LoadString(LONG store, BSTR* text) {
  if (!text) return E_POINTER;
  const std::string* line = Next(store);
  if (!line) return NoLine(store);
  // Cuts a copy, so the stored line stays whole for a later read: "Grid[5" loads as "Grid".
  std::string value = *line;
  // A settings line ends at its first "[" or tab.
  if (store == kvo::cmdstore::Settings) value = value.substr(0, value.find_first_of("[\t"));
  *text = kvo::com::AllocBstrFromAnsi(value);
  return S_OK;
}

HRESULT FakeCmdStore::StoreLong(LONG store, LONG value) {
  // Settings and unknown stores accept the call but keep nothing.
  if (store == kvo::cmdstore::Undo || store == kvo::cmdstore::Redo) StoreOf(store)->entries.push_back(std::to_string(value));
  return S_OK;
}

HRESULT FakeCmdStore::StoreString(LONG store, BSTR text) {
  if (store == kvo::cmdstore::Undo || store == kvo::cmdstore::Redo)
    StoreOf(store)->entries.push_back(kvo::com::BstrToAnsi(text));
  return S_OK;
}

HRESULT FakeCmdStore::StorePtr(LONG store, IUnknown* object) {
  if (object && (store == kvo::cmdstore::Undo || store == kvo::cmdstore::Redo)) {
    // The record holds one reference; the pointer is written in full.
    object->AddRef();
    // An object stored twice is listed twice, one reference per entry.
    held_.push_back(object);
    StoreOf(store)->entries.push_back(kvo::cmdstore::PtrPrefix +
                                      std::to_string(reinterpret_cast<std::uintptr_t>(object)));
  }
  // Runs even when nothing was recorded, as with a null object.
  if (document_) kvo::com::CallMethod(document_.Get(), kvo::doc::SetModified, {Variant(true)});
  return S_OK;
}

HRESULT FakeCmdStore::LoadPtr(LONG store, IUnknown** object) {
  if (!object) return E_POINTER;
  const std::string* line = Next(store);
  if (!line) {
    if (NoLine(store) != S_OK) *object = nullptr;
    return NoLine(store);
  }
  *object = nullptr;
  // The number starts after four prefix characters; a failure here has already used up the entry.
  if (line->size() < 4) return E_FAIL;
  const auto value = static_cast<std::uintptr_t>(std::strtoull(line->c_str() + 4, nullptr, 10));
  // Only pointers this store handed a reference to come back; the
  // reference passes to the caller.
  auto it = std::find(held_.begin(), held_.end(), reinterpret_cast<IUnknown*>(value));
  if (it == held_.end()) return E_FAIL;
  *object = *it;
  // Dropping the entry keeps the destructor from releasing the caller's reference; reading the
  // same text again fails unless the object is still held through another StorePtr.
  held_.erase(it);
  return S_OK;
}

HRESULT FakeCmdStore::StoreUndoText(BSTR text) {
  undoTexts_.push_back(kvo::com::BstrToAnsi(text));
  return S_OK;
}

HRESULT FakeCmdStore::StoreRedoText(BSTR text) {
  redoTexts_.push_back(kvo::com::BstrToAnsi(text));
  return S_OK;
}

}  // namespace kvo::fakes
