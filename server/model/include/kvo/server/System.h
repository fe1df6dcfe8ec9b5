#pragma once
// The elements that react to or test states of the controller itself: the
// system event (coclass SysEvent, type 200) fires at power-up ("POWERUP")
// or when the controller reports its mode-select input ("MSA", "MSB"); the
// mode-select condition (SysCondition, 201) holds for mode A ("MSA", the
// state off) or mode B ("MSB"); no system action (SysAction) can exist.
// The Value text names the state; the simulator answers whether it holds.

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Logic.h"

namespace kvo::server {

// Records, links and undo as the condition element; the generic dialog
// 212 while the editor edits.
class CSysLogic : public COperandLogic {
 protected:
  LONG StartingMainType() const override { return 10; }
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;
  IBasic* UndoTarget() override { return Self(); }
  // Whether the state the Value text names holds now (the simulator's
  // answer; without one the mode-select state is off).
  LONG StateHolds();
};

class CSysEvent : public CSysLogic {
 public:
  CSysEvent();
  const CLSID& ClassId() const override { return CLSID_SysEvent; }
  // Subscribes to the simulator's list named by the Value text.
  HRESULT SetSimPtr(ISimulator* pSimulator) override;
  // *pVal: whether the state holds; when it does, the event's program runs
  // with a checkpoint word of its own.
  HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) override;
  using CMethod::Evaluate;
  // "event_modeselect" for "MSA" and "MSB", "event_power" for "POWERUP"
  // and "POWERDOWN"; none (left out of a document) for anything else.
  bool FindTagRowByType(std::size_t* row) const override;
  static ElementTagTable& Tags();

 protected:
  // A system event has no dialog.
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;
};

class CSysCondition : public CSysLogic {
 public:
  CSysCondition();
  const CLSID& ClassId() const override { return CLSID_SysCondition; }
  // With bit 3 whether the state holds now.
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // The condition element's chain protocol with the state as the test; it
  // always writes its log point when it decides the chain.
  HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) override;
  using CMethod::Evaluate;
  static ElementTagTable& Tags();
};

// Registered with its tag, but never made: its creation fails.
class CSysAction : public CSysLogic {
 public:
  HRESULT FinalConstruct() override { return E_FAIL; }
  const CLSID& ClassId() const override { return CLSID_SysAction; }
};

}  // namespace kvo::server
