#pragma once
// The link and proxy elements that tie resources together in a
// simulation. Links sit in pairs under the two resources they tie:
//
// - a direct link: LinkFromRes (type 45) under the controlling resource
//   hands every update to its partner LinkToRes (44) under the following
//   resource, which hands it to that resource;
// - a double link: two DoubleLink elements (48), each passing what its
//   resource takes on to the other resource;
// - a function link: LinkToProxy (46) under the controlling resource holds
//   the function link body and hands updates to the body's input proxy;
//   LinkFromProxy (47) under the controlled resource ties it to the body's
//   output proxy. The proxies (ResProxyIn, ResProxyOut) stand for the two
//   resources inside the body and pass everything on to them.
//
// Deleting one link of a pair deletes its partner, undeleting restores
// both. A link without its partner, or a proxy without the resource it
// stands for, does nothing.

#include <atomic>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Properties.h"
#include "kvo/server/Res.h"

namespace kvo::server {

// What the five link classes share: the record with Link and Link2, the
// XML attributes, the tree information, the coupled deletion and the
// generic property dialog.
class CLinkBase : public CEditable<CRes> {
 public:
  // --- IBasic ---
  // The element's own text.
  HRESULT GetFormattedText(LONG flags, BSTR* pText) override;
  // The tip of the resource on the other side (Link2's parent).
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // The text resource's placeholders expanded, then " / " and each
  // function block or group that holds the walk's start.
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;
  HRESULT NotifyDelete(LONG first) override;
  HRESULT NotifyUnDelete(LONG first) override;

 protected:
  CLinkBase();
  HRESULT SaveFields(IArchive* archive) override;
  HRESULT LoadFields(IArchive* archive, LONG version) override;

  // The other link of the pair.
  virtual IBasic* Partner() const { return Link2Ptr(); }
  // The tree text's resource and the start of the walk (null: no walk).
  virtual UINT TreeTextId() const = 0;
  virtual IBasic* TreeStart() const { return Link2Ptr(); }
  virtual bool RefreshesOverlay() const { return true; }
  // The text follows the groups above another element: read every time.
  bool TreeInfoFromBaseFields() const override { return false; }
  std::uint64_t ShownStamp() override { return FreshShownStamp(); }

  // With bits 0x1000 and 0x80 a checkpoint (false: the update stops) and
  // the log point; then the update goes to `to` with `source` while the
  // icon shows it passing.
  void CheckedForward(IBasic* to, IBasic* source, VARIANT* value, LONG* updateinfo, LONG* counter);
  // Forwards without checkpoint, log or icon.
  static void Forward(IBasic* to, IBasic* source, VARIANT* value, LONG* updateinfo, LONG* counter);

 private:
  kvo::com::ComPtr<IBasic> deletedPartner_;
};

// The links that stop an update coming back through them while they pass
// it on.
class CGuardedLink : public CLinkBase {
 public:
  HRESULT Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;

 protected:
  // The link's own step, with the guard set and the counter lowered.
  virtual void Pass(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) = 0;

 private:
  std::atomic<bool> guard_{false};
};

class CLinkToRes : public CGuardedLink {
 public:
  CLinkToRes();
  const CLSID& ClassId() const override { return CLSID_LinkToRes; }
  static ElementTagTable& Tags();

 protected:
  LONG StartingMainType() const override { return 6; }
  UINT TreeTextId() const override;
  // To the following resource, unless it came from there.
  void Pass(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;
};

class CLinkFromRes : public CGuardedLink {
 public:
  CLinkFromRes();
  const CLSID& ClassId() const override { return CLSID_LinkFromRes; }
  static ElementTagTable& Tags();

 protected:
  LONG StartingMainType() const override { return 5; }
  UINT TreeTextId() const override;
  // To the partner, whoever sent it.
  void Pass(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;
};

class CDoubleLink : public CGuardedLink {
 public:
  CDoubleLink();
  const CLSID& ClassId() const override { return CLSID_DoubleLink; }
  static ElementTagTable& Tags();

 protected:
  LONG StartingMainType() const override { return 6; }
  UINT TreeTextId() const override;
  // From the own resource to the partner; from anywhere else to the own
  // resource, with the source it came with.
  void Pass(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;
};

// The function link's links name their partner through Link and the
// proxy through Link2.
class CLinkToProxy : public CLinkBase {
 public:
  CLinkToProxy();
  const CLSID& ClassId() const override { return CLSID_LinkToProxy; }
  // To the input proxy, with the source it came with.
  HRESULT Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;
  // The controlled resource's text.
  HRESULT GetFormattedText(LONG flags, BSTR* pText) override;
  // The function link body's tip.
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  static ElementTagTable& Tags();

 protected:
  LONG StartingMainType() const override { return 1; }
  IBasic* Partner() const override { return LinkPtr(); }
  // Chosen by the main type.
  UINT TreeTextId() const override;
  IBasic* TreeStart() const override;
};

class CLinkFromProxy : public CLinkBase {
 public:
  CLinkFromProxy();
  const CLSID& ClassId() const override { return CLSID_LinkFromProxy; }
  // From the controlled resource to the output proxy; from anywhere else
  // to the controlled resource.
  HRESULT Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;
  // The controlled resource's text.
  HRESULT GetFormattedText(LONG flags, BSTR* pText) override;
  // The tip of the function link body under the partner.
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  static ElementTagTable& Tags();

 protected:
  LONG StartingMainType() const override { return 2; }
  IBasic* Partner() const override { return LinkPtr(); }
  UINT TreeTextId() const override;
  IBasic* TreeStart() const override { return LinkPtr(); }
  bool RefreshesOverlay() const override { return false; }
};

// A resource proxy: its Link2 names the proxy link whose parent is the
// resource it stands for (the represented resource), which it asks anew
// on every call. Values, texts, the icon and the properties are that
// resource's; the proxy keeps its own flags, type and place in the tree.
class CResProxy : public CEditable<CRes> {
 public:
  // --- IBasic ---
  HRESULT get_IniString(BSTR* text) override;
  HRESULT GetFormattedText(LONG flags, BSTR* pText) override;
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;

  // --- IRes ---
  HRESULT GetRunValue(VARIANT* pValue) override;
  HRESULT SetRunValue(VARIANT* pValue) override;
  HRESULT Evaluate(LONG* info, LONG methodId, IBasic* pParam, LONG* counter, LONG* pResult) override;
  HRESULT Execute(LONG* info, LONG methodId, IBasic* pParam, LONG* counter) override;
  // A value no element sent goes to the represented resource; with bit
  // 0x100 the events that watch the proxy are evaluated.
  HRESULT Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;

  // --- IProperties: the represented resource's ---
  HRESULT Edit(IUnknown* pCmdStore, IUnknown* pDocument, IUnknown* pCmd, LONG flags) override;
  HRESULT Undo() override;
  HRESULT Redo() override;

  // --- IPersistElement ---
  // The type stays: it comes from the represented resource.
  HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) override;
  // Link becomes the represented resource unless it was named, and the
  // proxy takes Link's type.
  HRESULT ResolveLinks(IXmlIdMap* map) override;

  // The resource the proxy stands for; null when the proxy is not tied.
  kvo::com::ComPtr<IBasic> Represented() const;

 protected:
  CResProxy();
  HRESULT SaveFields(IArchive* archive) override;
  HRESULT LoadFields(IArchive* archive, LONG version) override;
  // Shows the represented resource: read every time.
  bool TreeInfoFromBaseFields() const override { return false; }
  std::uint64_t ShownStamp() override { return FreshShownStamp(); }
};

class CResProxyIn : public CResProxy {
 public:
  CResProxyIn();
  const CLSID& ClassId() const override { return CLSID_ResProxyIn; }
  static ElementTagTable& Tags();

 protected:
  LONG StartingMainType() const override { return 3; }
};

class CResProxyOut : public CResProxy {
 public:
  CResProxyOut();
  const CLSID& ClassId() const override { return CLSID_ResProxyOut; }
  static ElementTagTable& Tags();

 protected:
  LONG StartingMainType() const override { return 4; }
};

}  // namespace kvo::server
