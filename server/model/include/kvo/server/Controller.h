#pragma once
// The controller's hardware in the project tree: the controller element
// (coclass KVOCtrl, type 51) and its I/O modules (coclass Module: input
// module 75, output module 76). A module occupies the points from its I/O
// offset (the IniString) on, as many as its I/O count (MainType, 8 or 16),
// and shows the module number made of both (3, 3A, 3B, 5+6).

#include <optional>
#include <string>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Folder.h"
#include "kvo/server/Properties.h"

namespace kvo::server {

class CKVOCtrl : public kvo::com::ComExtend<CFunctionElement, IConnectionStateCallback> {
 public:
  CKVOCtrl();
  const CLSID& ClassId() const override { return CLSID_KVOCtrl; }

  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // The bare name; the icon one further on when mode has bit 3.
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;
  HRESULT Event(LONG) override { return S_OK; }

  // --- IConnectionStateCallback ---
  HRESULT ConnectionChange(LONG connectionState) override;
  LONG ConnectionState() const { return connectionState_.load(std::memory_order_relaxed); }

  static ElementTagTable& Tags();

 protected:
  // Nothing of its own to edit: no dialog, and no undo step.
  HRESULT EditProperties(IUnknown*, LONG) override { return E_FAIL; }

 private:
  std::atomic<LONG> connectionState_{2};
};

// The module number of an I/O range: input modules count 16 points per
// number (an 8-point module takes half "A" or "B"), output modules 8 (a
// 16-point module takes two numbers, "7+8"); none for another type.
std::optional<std::string> ModuleNumber(LONG type, LONG offset, LONG count);

class CModule : public kvo::com::ComExtend<CEditable<CBasic>, IIoAddress> {
 public:
  CModule();
  const CLSID& ClassId() const override { return CLSID_Module; }

  // --- IBasic ---
  // The stored flags with Delete added, except for the "A" half of an
  // input number whose "B" half follows.
  HRESULT get_flags(LONG* pVal) override;
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  HRESULT GetFormattedText(LONG flags, BSTR* pText) override;
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;
  // The base string and the module's place (parent, next sibling), so that
  // undoing an address change puts the module back where it stood.
  HRESULT get_Properties(BSTR* properties) override;
  HRESULT put_Properties(BSTR properties) override;
  HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) override;

  // --- IIoAddress ---
  HRESULT GetAddress(LONG* address) override;

  // Offset and count, and the module number made of them; false (nothing
  // changed but those two) for a type that is no module.
  bool SetIoRange(LONG offset, LONG count);
  LONG IoOffset() const;

  static ElementTagTable& Tags();

 protected:
  HRESULT SaveFields(IArchive* archive) override;
  HRESULT LoadFields(IArchive* archive, LONG version) override;
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;
};

// The I/O address of an element that has one (a module or a terminal).
std::optional<LONG> IoAddressOf(IUnknown* element);

}  // namespace kvo::server
