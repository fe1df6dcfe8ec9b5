#pragma once
// The enumeration element (coclass Enum, type 15): the value is the index
// of one of the named states that the IniString lists ("|Av|Lav|Høj|");
// the Value text holds the initial index. A linked enumeration takes its
// state names from the element it is linked to. Property dialog 215 with
// the states dialog 222 ("Rediger tilstande").
//
// CStateRes is what the enumeration and the week day share: an index as
// the value (VT_I4), its name as the value text, the records of version 3
// whose older versions held the name itself.

#include <atomic>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/ValueRes.h"

namespace kvo::server {

namespace enummethod {
inline constexpr LONG First = 10;      // condition r = 0; action r := 0
inline constexpr LONG Last = 20;       // condition never; action r := the last state
inline constexpr LONG Equal = 30;      // condition r = p; action r := p
inline constexpr LONG NotEqual = 40;
inline constexpr LONG Greater = 50;
inline constexpr LONG Less = 60;
inline constexpr LONG GreaterOrEqual = 70;
inline constexpr LONG LessOrEqual = 80;
inline constexpr LONG Next = 84;       // action: the next state, up to the last
inline constexpr LONG Previous = 87;   // action: the state before, down to the first
inline constexpr LONG Changed = 150;
inline constexpr LONG Always = 155;
}  // namespace enummethod

class CStateRes : public CValueRes {
 public:
  // --- IRes ---
  // Takes the values over without a range check.
  HRESULT ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) override;
  // The name of the state whose index the text holds.
  HRESULT GetValueString(BSTR* pValue, BSTR* pValueString) override;
  HRESULT IsValueEqual(VARIANT* pValue, LONG* pResult) override;
  HRESULT EditValue(BSTR* pCurrentValue, BSTR* pNewValue) override;
  // The index in the text (a name reads as 0).
  HRESULT GetValueFromString(BSTR* valueStr, VARIANT* pValue) override;

  void SyncValue(LONG bits) override;

 protected:
  CStateRes();
  LONG TextRecordVersion() const override { return 3; }
  HRESULT LoadFields(IArchive* archive, LONG version) override { return LoadStateFields(archive, version); }
};

class CEnum : public CStateRes {
 public:
  CEnum();
  const CLSID& ClassId() const override { return CLSID_Enum; }

  // --- IBasic ---
  // New state names; an initial state beyond them becomes the first.
  HRESULT put_IniString(BSTR text) override;
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // --- ISysInfo ---
  // At start-up and when a project opens, a linked enumeration takes the
  // state names of its link.
  HRESULT Event(LONG event) override;

  // --- IRes ---
  HRESULT GetValueStr(BSTR* pVal) override;
  HRESULT SetInitValue(VARIANT* pValue) override;
  HRESULT GetMaxValue(VARIANT* pValue) override;

  // --- IPersistElement ---
  HRESULT ResolveLinks(IXmlIdMap* map) override;

  // --- the value class ---
  bool EvaluateMethod(LONG methodId, IBasic* pParam) override;
  bool ExecuteMethod(LONG methodId, IBasic* pParam) override;

  // The index of the last state, as last computed.
  LONG LastIndex() const { return lastIndex_.load(std::memory_order_relaxed); }

  static ElementTagTable& Tags();

 protected:
  int PropDlgTemplate() const override { return dlg::Enum; }
  // A linked enumeration has no dialog of its own while the editor edits.
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;
  HRESULT LoadFields(IArchive* archive, LONG version) override;
  LONG StartingMainType() const override { return elem::TypeEnum; }

 private:
  void FixLastIndex();
  // The initial state goes back to the first when it lies beyond the last.
  void KeepInitialState();
  std::atomic<LONG> lastIndex_{-1};
};

}  // namespace kvo::server
