#pragma once
// The logic elements that name a resource: the condition (coclass
// condition, types 201 and 107), the action (Action, 202) and the event
// (MyEvent, 200). Each names the resource (Link), a method id of it (its
// MainType) and the operand element (Link2); a constant operand is held as
// the element's child. Their property edit is the operand's: the
// edit-constant dialog edits the element Link2 refers to, and the undo
// records restore that element.
//
// A missing resource is never fatal: an unlinked condition or event is
// false, an unlinked action is skipped, and the run goes on.

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Method.h"
#include "kvo/server/Properties.h"

namespace kvo::server {

class COperandLogic : public CEditable<CMethod> {
 public:
  // --- IPersistElement: Link and Link2 are references of the record and
  // of the document; a child constant follows the element's Link ---
  HRESULT ResolveLinks(IXmlIdMap* map) override;

 protected:
  HRESULT SaveFields(IArchive* archive) override;
  HRESULT LoadFields(IArchive* archive, LONG version) override;
  // The edit-constant dialog on Link2, in the editing mode, for an element
  // with a child constant; S_OK in every case.
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;
  IBasic* UndoTarget() override { return Link2Ptr(); }
  // The child constant takes the element's Link.
  void LinkChildConstant();
  // The resource's test of the method id with the operand; 0 without a
  // resource.
  LONG EvaluateResource(LONG* info, LONG* counter);
  // The chain protocol of conditions, with the test's result r: on entry
  // *pVal is the chain's logic (0 and, 1 or). A result that decides the
  // chain ends it with the log point (none when quiet); otherwise the next
  // sibling goes on, and without one *pVal becomes r. `holds` says whether
  // r counts as true.
  HRESULT DecideChain(LONG r, bool holds, bool quiet, LONG* info, LONG* counter, LONG* pVal);
};

class CCondition : public COperandLogic {
 public:
  CCondition();
  const CLSID& ClassId() const override { return CLSID_Condition; }
  // With bit 3 the present result, without checkpoints or log points.
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // On entry *pVal is the logic of the chain (0 and, 1 or): a condition
  // that decides the chain ends it, else its next sibling goes on.
  HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) override;
  using CMethod::Evaluate;
  static ElementTagTable& Tags();
};

class CAction : public COperandLogic {
 public:
  CAction();
  const CLSID& ClassId() const override { return CLSID_Action; }
  // Logs, has the resource carry the step out, passes the run on to the
  // next sibling.
  HRESULT Execute(LONG* info, LONG* counter) override;
  using CMethod::Execute;
  static ElementTagTable& Tags();
};

class CMyEvent : public COperandLogic {
 public:
  CMyEvent();
  const CLSID& ClassId() const override { return CLSID_MyEvent; }
  // Subscribes to the simulator's event list named by Value, if any.
  HRESULT SetSimPtr(ISimulator* pSimulator) override;
  // *pVal: whether the resource's condition holds; when it does, the
  // event's program runs with a checkpoint word of its own.
  HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) override;
  using CMethod::Evaluate;
  static ElementTagTable& Tags();
};

}  // namespace kvo::server
