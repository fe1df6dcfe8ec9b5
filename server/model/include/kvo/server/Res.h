#pragma once
// CRes: the layer of every element that has a value or takes part in a
// program's run. It holds the run, previous and initial values, the
// elements registered as its clients, and implements IRes with the
// simulator's value propagation. A value class states its value form
// (SyncValue) and its condition and action method ids.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/Variant.h"
#include "kvo/server/Basic.h"

namespace kvo::server {

class CRes : public kvo::com::ComExtend<CBasic, IRes> {
 public:
  // --- IRes ---
  HRESULT AddLink(IBasic* pClient, LONG linkType) override;
  HRESULT RemoveLink(IBasic* pClient) override;
  HRESULT GetMethodLink(IBasic** pMethod) override;
  HRESULT GetParLink(IBasic** pMethod) override;
  HRESULT GetLinkLinks(IBasic**) override { return S_OK; }
  HRESULT Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;
  HRESULT Execute(LONG* info, LONG methodId, IBasic* pParam, LONG* counter) override;
  HRESULT GetRunValue(VARIANT* pValue) override;
  HRESULT Evaluate(LONG* info, LONG methodId, IBasic* pParam, LONG* counter, LONG* pResult) override;
  HRESULT SetRunValue(VARIANT* pValue) override;
  HRESULT GetInitValue(VARIANT* pValue) override;
  HRESULT GetValueStr(BSTR* pVal) override;
  HRESULT SetInitValue(VARIANT* pValue) override;
  HRESULT ForceSetValues(VARIANT* pIniValue, VARIANT* pRunValue, VARIANT* pStateValue) override;
  HRESULT GetMinValue(VARIANT* pValue) override;
  HRESULT GetMaxValue(VARIANT* pValue) override;
  HRESULT GetResourceValues(VARIANT* initValue, VARIANT* runValue, VARIANT* stateValue) override;
  HRESULT GetValueString(BSTR*, BSTR*) override { return S_OK; }
  HRESULT IsValueEqual(VARIANT*, LONG*) override { return S_OK; }
  HRESULT EditValue(BSTR*, BSTR*) override { return S_OK; }
  HRESULT GetValueFromString(BSTR*, VARIANT*) override { return S_OK; }

  // --- IBasic overrides ---
  HRESULT put_Value(BSTR value) override;
  HRESULT put_Properties(BSTR properties) override;
  HRESULT WarnBeforeDelete(BSTR* pWarning, LONG* warn) override;
  HRESULT NotifyDelete(LONG first) override;
  HRESULT NotifyUnDelete(LONG first) override;

  // --- class operations ---
  // Tests condition method methodId on the value (pParam the operand).
  virtual bool EvaluateMethod(LONG methodId, IBasic* pParam) { return false; }
  // Applies action method methodId to the run value; true when it changed.
  virtual bool ExecuteMethod(LONG methodId, IBasic* pParam) { return false; }
  // Logs the change of the run value through the simulator.
  virtual void LogChange();
  // Keeps Value, the values and the texts consistent (bits: 1 run value
  // from Value, 4 texts from Value, 8 texts from the run value, 16 initial
  // value from Value). The base does nothing.
  virtual void SyncValue(LONG bits) {}

  // Drops the clients that go away.
  void ForgetElement(IBasic* gone) override;
  CRes* AsRes() override { return this; }

  // AddLink for a client whose element base the caller has at hand (null
  // for one of another library).
  void AddClient(IBasic* pClient, CBasic* clientBasic, LONG linkType);

  // Removes one registration of a client from the list of that link type.
  void RemoveClient(IBasic* pClient, LONG linkType);
  // Copies of the client lists.
  std::vector<IBasic*> MethodClients() const;
  std::vector<IBasic*> ParClients() const;

  // --- the values, for the value classes (lock with LockData() around
  // compound changes) ---
  kvo::com::Variant RunValue() const;
  kvo::com::Variant PrevValue() const;
  kvo::com::Variant InitValue() const;
  std::string LogSuffix() const;
  std::string ValueText() const;
  static const std::string& ValueFormat();
  // Under the lock held by the caller:
  kvo::com::Variant& RunValueRef() { return runValue_; }
  kvo::com::Variant& PrevValueRef() { return prevValue_; }
  kvo::com::Variant& InitValueRef() { return initValue_; }
  // A changed suffix moves the tree stamp: panes show it.
  void SetLogSuffix(std::string suffix) {
    if (logSuffix_ == suffix) return;
    logSuffix_ = std::move(suffix);
    MarkShownChanged();
  }
  const std::string& ValueTextRef() const { return valueText_; }
  // A changed value text moves the tree stamp: logic elements show it.
  void StoreValueText(std::string_view text) {
    if (valueText_ == text) return;
    valueText_.assign(text);
    MarkShownChanged();
  }

  // Both VT_NULL, or equal by the platform's comparison.
  static bool ValuesEqual(const VARIANT& a, const VARIANT& b);

 protected:
  CRes();
  ~CRes() override;

  // --- shared by the value classes ---
  // An action's new run value; the old one becomes the previous value.
  void ChangeRunValue(kvo::com::Variant next);
  // SetInitValue: takes the VARIANT over (the caller's is left empty),
  // lets `text` make the Value text of it (it may correct the value
  // first), then puts the Value text, which refreshes the texts.
  HRESULT TakeInitValue(VARIANT* pValue, const std::function<std::string(kvo::com::Variant&)>& text);
  // ForceSetValues: the initial and the run value taken over, the previous
  // value made equal to the run value, the Value text made of the initial
  // value by `text`, then the texts refreshed from it (SyncValue bit 4).
  HRESULT ForceValues(VARIANT* pIniValue, VARIANT* pRunValue,
                      const std::function<std::string(const kvo::com::Variant&)>& text);
  // Evaluates the event elements among the clients; false when one of
  // them stopped the propagation (word 0).
  bool EvaluateEventClients(LONG* updateinfo, LONG* counter);

  // Updates every child that answers IRes.
  void UpdateChildren(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter);
  // The simulator's checkpoint (with the run value as the old value when
  // asked); false when the propagation must stop.
  bool CheckPoint(VARIANT* newValue, bool withRunValue, LONG* updateinfo, LONG* counter);

  // Update's step with bit 0x100: the base evaluates the events and
  // updates the children on every update; OnChange does both only when the
  // run value changed since the last time, ChildrenAlways evaluates the
  // events then but updates the children in either case.
  enum class EventStep { Always, OnChange, ChildrenAlways };
  virtual EventStep EventStepRule() const { return EventStep::Always; }
  // Called by Update before the children get the run value (bit 0x80).
  virtual void BeforeChildrenStep(LONG word) {}

  void DecorateTreeInfo(LONG mode, std::string& text, LONG& icon, LONG& overlay) override;
  // The value layer's fields that panes show (the value and log texts, the
  // overlay, the icon offset) move the tree stamp when they change.
  bool TreeInfoFromBaseFields() const override { return true; }
  // Overlay bit 0x100 follows the Breakpoint flag, 0x200 Logging On; the
  // refreshed overlay.
  ULONG RefreshOverlay();

 private:
  std::vector<IBasic*> methodLinks_;
  std::vector<IBasic*> parLinks_;
  std::vector<kvo::com::ComPtr<IBasic>> deletedClients_;
  kvo::com::Variant runValue_, prevValue_, initValue_;
  std::string logSuffix_, valueText_;
};

// One step of a propagation: lowers the run-away counter, and stops the
// propagation (word 0) when it has run out, so a cycle ends.
bool CountStep(LONG* updateinfo, LONG* counter);

}  // namespace kvo::server
