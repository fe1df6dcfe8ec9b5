#pragma once
// The terminals of the I/O modules (coclasses SysInput, type 26, and
// SysOutput, type 27): two-state resources like the flag, which also know
// their place in the installation. A terminal's I/O address is its
// module's offset plus its place under the module, its unique id is made
// of that address, and its terminal number (1-8, then 11, 12, ...) is
// what the installer reads on the module. Placement, component and cable
// data live in the sub-notes of the note.

#include <atomic>
#include <cstdint>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Bool.h"

namespace kvo::server {

// The number printed on the module beside the terminal at `index`.
LONG TerminalNumberOf(LONG index);

class CSysTerminal : public kvo::com::ComExtend<CBool, IIoAddress> {
 public:
  // --- IIdent ---
  // (address << 8) | type, stored as the element's id.
  HRESULT GetID(LONG* id) override;
  // --- IIoAddress ---
  HRESULT GetAddress(LONG* address) override;

  // --- IBasic ---
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  HRESULT GetFormattedText(LONG flags, BSTR* pText) override;
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;

  // --- IPersistElement ---
  HRESULT Load(IArchive* archive) override;
  HRESULT ResolveLinks(IXmlIdMap* map) override;

  LONG TerminalNumber() const { return terminalNumber_.load(std::memory_order_relaxed); }
  // The number follows the place under the module and the module's
  // number: the module's stamp moves with either (and so does every stamp
  // above it), so the terminal's own stamp mixed with the module's covers
  // what it shows.
  std::uint64_t ShownStamp() override;

 protected:
  explicit CSysTerminal(LONG type);
  // Methods the flag knows but a terminal does not: 155 (and 150 on an
  // output) beep and fail.
  bool EvaluateMethod(LONG methodId, IBasic* pParam) override;
  // Recomputed from the place under the module.
  void ComputeTerminalNumber();
  std::string ModuleNumberText() const;
  // The dialog of the terminal's type: 238 for an input (26), 239 for an
  // output (27), none for another type.
  // Dialog 238 for a system input, 239 for a system output.
  int PropDlgTemplate() const override;

 private:
  std::atomic<LONG> terminalNumber_{0};
  // The StillRound in which the stored id was worked out, 0 for none.
  std::atomic<std::uint64_t> idRound_{0};
};

class CSysInput : public CSysTerminal {
 public:
  CSysInput();
  const CLSID& ClassId() const override { return CLSID_SysInput; }
  // A system input enters the simulator's input table at its module's
  // MainType plus its own.
  HRESULT SetSimPtr(ISimulator* pSimulator) override;
  static ElementTagTable& Tags();

 protected:
  EventStep EventStepRule() const override { return EventStep::OnChange; }
};

class CSysOutput : public CSysTerminal {
 public:
  CSysOutput();
  const CLSID& ClassId() const override { return CLSID_SysOutput; }
  HRESULT SetSimPtr(ISimulator* pSimulator) override;
  static ElementTagTable& Tags();

 protected:
  bool EvaluateMethod(LONG methodId, IBasic* pParam) override;
  // Every action, also one that changes nothing, hands the state to the
  // simulator.
  bool ExecuteMethod(LONG methodId, IBasic* pParam) override;
  EventStep EventStepRule() const override { return EventStep::ChildrenAlways; }
  void BeforeChildrenStep(LONG word) override;

 private:
  void SendState();
};

}  // namespace kvo::server
