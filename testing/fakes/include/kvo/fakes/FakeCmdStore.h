#pragma once
// A command store as kvocore's behaves for its users: the undo (2) and redo
// (4) records as lists of entries with a read position each, the settings
// lines (1), and the registrations, recorded for tests to look at.

#include <map>
#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/CmdStore.h"

namespace kvo::fakes {

class FakeCmdStore : public kvo::com::ComObject<ICmdStore> {
 public:
  ~FakeCmdStore() override;

  // The settings lines that store 1 hands out in order.
  void SetSettings(std::vector<std::string> lines);
  // The document that StorePtr marks modified (SetModified by dispatch id).
  void SetDocument(IDispatch* document) { document_ = document; }

  // The entries of store 2 or 4, Windows-1252 text.
  const std::vector<std::string>& Entries(LONG store) const;
  // Where the next read of store 2 or 4 starts (a replay starts at 0).
  void Rewind(LONG store, std::size_t position = 0);
  void ClearStore(LONG store);

  const std::vector<std::string>& UndoTexts() const { return undoTexts_; }
  const std::vector<std::string>& RedoTexts() const { return redoTexts_; }
  // Objects the records still hold a reference to.
  std::size_t HeldObjects() const { return held_.size(); }

  struct Registration {
    IUnknown* command;
    LONG idCount;
    LONG infoFlags;
  };
  const std::vector<Registration>& Registrations() const { return registrations_; }

  // --- ICmdStore ---
  HRESULT Register(IUnknown* pCmd, LONG idCount, LONG infoFlags) override;
  HRESULT RegisterCLSID(IUnknown* pCmd, REFCLSID clsid) override;
  HRESULT LoadLong(LONG store, LONG* value) override;
  HRESULT LoadString(LONG store, BSTR* text) override;
  HRESULT StoreLong(LONG store, LONG value) override;
  HRESULT StoreString(LONG store, BSTR text) override;
  HRESULT GetCmd(REFCLSID clsid, IUnknown** pCmd) override;
  HRESULT RegisterAccKey(IUnknown* pCmd, LONG vKey, LONG modifier) override;
  HRESULT StorePtr(LONG store, IUnknown* object) override;
  HRESULT LoadPtr(LONG store, IUnknown** object) override;
  HRESULT StoreUndoText(BSTR text) override;
  HRESULT StoreRedoText(BSTR text) override;

 private:
  struct Store {
    std::vector<std::string> entries;
    std::size_t read = 0;
  };
  Store* StoreOf(LONG store);  // 1, 2 or 4; null for any other
  // The next line of a store to read; null when none is left.
  const std::string* Next(LONG store);

  Store settings_, undo_, redo_;
  std::vector<std::string> undoTexts_, redoTexts_;
  std::vector<IUnknown*> held_;  // one reference each
  std::vector<Registration> registrations_;
  std::map<CLSID, IUnknown*> commands_;
  std::vector<std::pair<IUnknown*, LONG>> keys_;
  kvo::com::ComPtr<IDispatch> document_;
};

}  // namespace kvo::fakes
