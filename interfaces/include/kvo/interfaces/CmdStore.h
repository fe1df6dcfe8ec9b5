#pragma once
// kvocore's interfaces: the command store through which commands and
// elements keep their settings and their undo and redo records, and the
// dispatcher the editor drives.

#include "kvo/com/Bstr.h"
#include "kvo/com/Unknown.h"

struct ICmdStore : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{B9725E90-DC7E-11D3-AE90-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT Register(IUnknown* pCmd, LONG idCount, LONG infoFlags) = 0;
  virtual HRESULT RegisterCLSID(IUnknown* pCmd, REFCLSID clsid) = 0;
  virtual HRESULT LoadLong(LONG store, LONG* value) = 0;
  virtual HRESULT LoadString(LONG store, BSTR* text) = 0;
  virtual HRESULT StoreLong(LONG store, LONG value) = 0;
  virtual HRESULT StoreString(LONG store, BSTR text) = 0;
  virtual HRESULT GetCmd(REFCLSID clsid, IUnknown** pCmd) = 0;
  virtual HRESULT RegisterAccKey(IUnknown* pCmd, LONG vKey, LONG modifier) = 0;
  virtual HRESULT StorePtr(LONG store, IUnknown* object) = 0;
  virtual HRESULT LoadPtr(LONG store, IUnknown** object) = 0;
  virtual HRESULT StoreUndoText(BSTR text) = 0;
  virtual HRESULT StoreRedoText(BSTR text) = 0;

 protected:
  ~ICmdStore() = default;
};

// The stores of ICmdStore.
namespace kvo::cmdstore {
inline constexpr LONG Settings = 1;  // the settings lines of the command lists
inline constexpr LONG Undo = 2;      // the undo records
inline constexpr LONG Redo = 4;      // the redo records
// The prefix of an entry written by StorePtr, followed by the decimal pointer value.
inline constexpr const char* PtrPrefix = "$PTR";
}  // namespace kvo::cmdstore

struct ICmdHandler : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{8C39889E-DC7D-11D3-AE90-006008C5ECDF}");
  using Base = IUnknown;
  virtual HRESULT Init(IUnknown* pDoc, LONG baseId) = 0;
  // cmdUI: the address of the editor's command-update object.
  virtual HRESULT TestMenu(LONG_PTR cmdUI) = 0;
  virtual HRESULT TestDrag(IUnknown* primary, IUnknown* secondary, LONG modifier, LONG* result) = 0;
  virtual HRESULT TestUndo(LONG_PTR cmdUI) = 0;
  virtual HRESULT TestRedo(LONG_PTR cmdUI) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT ExecuteMenu(LONG id) = 0;
  // point: the address of two 32-bit screen coordinates x, y.
  virtual HRESULT ExecuteDrop(IUnknown* primary, IUnknown* secondary, LONG modifier, LONG_PTR point,
                              LONG* result) = 0;
  virtual HRESULT ExecuteContext(IUnknown* primary, LONG_PTR point) = 0;
  // message: the address of the window message.
  virtual HRESULT ExecuteHotKey(LONG_PTR message, LONG* handled) = 0;
  virtual HRESULT ExecuteDobbeltClick(LONG* handled) = 0;
  virtual HRESULT undo() = 0;
  virtual HRESULT redo() = 0;
  virtual HRESULT Notify(LONG event) = 0;
  virtual HRESULT GetCommandTip(LONG id, BSTR* text) = 0;

 protected:
  ~ICmdHandler() = default;
};

namespace kvo::server {
inline constexpr CLSID CLSID_CmdHandler = kvo::com::MakeGuid("{8C39889F-DC7D-11D3-AE90-006008C5ECDF}");
}  // namespace kvo::server
