#pragma once
// The flag, input and output element (coclass Bool, types 10, 17, 18): a
// two-state value whose Value text is the index of the initial state (0
// off, 1 on) and whose IniString names the states ("|Fra|Til|"). An input
// marked as a system resource takes its value from the controller's input
// during an installation simulation. Property dialog 214, value control a
// combo box of the state names.

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/ValueRes.h"

namespace kvo::server {

// Condition and action method ids of the flag; p is the operand's state.
namespace boolmethod {
inline constexpr LONG On = 10;       // condition r on; action off -> on
inline constexpr LONG Off = 20;      // condition r off; action on -> off
inline constexpr LONG Equal = 30;    // condition r = p; action r := p
inline constexpr LONG Toggle = 35;   // action: on when off, else off
inline constexpr LONG NotEqual = 40; // condition r != p; action: r = p inverts r
inline constexpr LONG Changed = 150;
inline constexpr LONG Always = 155;
}  // namespace boolmethod

// A VT_BOOL holding exactly the given word (the class writes 0 and 1).
kvo::com::Variant BoolValue(SHORT word);
// The 16-bit boolean word of a value.
SHORT BoolWord(const VARIANT& v);

class CBool : public CValueRes {
 public:
  CBool();
  const CLSID& ClassId() const override { return CLSID_Bool; }

  // --- IBasic ---
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // Keeps the simulator; a system input then enters the simulator's input
  // table at its address (the parent's MainType plus its own).
  HRESULT SetSimPtr(ISimulator* pSimulator) override;

  // --- IRes ---
  HRESULT SetInitValue(VARIANT* pValue) override;
  HRESULT ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) override;

  // --- the value class ---
  bool EvaluateMethod(LONG methodId, IBasic* pParam) override;
  bool ExecuteMethod(LONG methodId, IBasic* pParam) override;
  void SyncValue(LONG bits) override;

  static ElementTagTable& Tags();

 protected:
  int PropDlgTemplate() const override { return dlg::Bool; }
  LONG TextRecordVersion() const override { return 3; }
  HRESULT LoadFields(IArchive* archive, LONG version) override { return LoadStateFields(archive, version); }
  LONG StartingMainType() const override { return elem::TypeFlag; }
};

}  // namespace kvo::server
