#pragma once
// A program and its containers.
//
// The program (coclass Application, types 30 simple, 31 sub, 32
// conditional, 33 case) runs its conditions container and then its then-
// or else-actions container; a sub-program or case program standing in a
// chain of actions passes the run on to its next sibling afterwards. Its
// events container (Events, 100) runs it when one of its events fires; the
// conditions container (Conditions, 101) combines its conditions with and
// (MainType 0) or or (MainType 1); an actions container (Actions, 102)
// runs its children in tree order, its MainType telling the branch (1 or 2
// then, 0 else).

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Method.h"
#include "kvo/server/Properties.h"

namespace kvo::server {

// Generic dialog 212 in the editing mode only; E_FAIL at once outside it.
class CEvents : public CEditable<CMethod> {
 public:
  CEvents();
  const CLSID& ClassId() const override { return CLSID_Events; }
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // Runs the program above it.
  HRESULT Execute(LONG* info, LONG* counter) override;
  using CMethod::Execute;
  static ElementTagTable& Tags();
};

class CActions : public CEditable<CMethod> {
 public:
  CActions();
  const CLSID& ClassId() const override { return CLSID_Actions; }
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // Runs the first child, which passes the run on along the chain.
  HRESULT Execute(LONG* info, LONG* counter) override;
  using CMethod::Execute;
  // Read from a document it is type 102, whatever the text format said.
  HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) override;
  static ElementTagTable& Tags();
};

class CConditions : public CEditable<CMethod> {
 public:
  CConditions();
  const CLSID& ClassId() const override { return CLSID_Conditions; }
  // With bit 3 the present result of the children, without checkpoints or
  // the conditions' log points.
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // The icon Icon + MainType and the text itself.
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;
  // On entry *pVal is the logic of the chain the container stands in.
  HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) override;
  using CMethod::Evaluate;
  static ElementTagTable& Tags();

 protected:
  // Dialog 227 in the editing mode only.
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;

 private:
  // The children under `logic` (0 and, 1 or), combined with the rest of
  // the chain outside under `outer`.
  LONG Combine(LONG logic, LONG outer, LONG* info, LONG* counter);
};

class CApplication : public CEditable<CMethod> {
 public:
  CApplication();
  const CLSID& ClassId() const override { return CLSID_Application; }
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // Keeps the simulator, then finds the containers the program runs.
  HRESULT SetSimPtr(ISimulator* pSimulator) override;
  HRESULT Execute(LONG* info, LONG* counter) override;
  using CMethod::Execute;
  static ElementTagTable& Tags();

  // The containers found when the simulator was handed over.
  IBasic* ConditionsContainer() const { return conditions_.Get(); }
  IBasic* ThenBranch() const { return then_.Get(); }
  IBasic* ElseBranch() const { return else_.Get(); }

 private:
  kvo::com::ComPtr<IBasic> conditions_, then_, else_;
};

}  // namespace kvo::server
