#pragma once
// CMethod: the base of the logic elements (events, conditions, actions,
// programs, their containers and the case elements). It adds IMethod and
// turns the element's cross links into registrations with the resources
// they name: Link makes it a method client, Link2 a parameter client.

#include "kvo/server/Res.h"

namespace kvo::server {

class CMethod : public kvo::com::ComExtend<CRes, IMethod> {
 public:
  // --- IMethod ---
  HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) override { return S_OK; }
  HRESULT Execute(LONG* info, LONG* counter) override { return S_OK; }

  // --- IRes: a value change reaches a logic element only through Evaluate
  // or its container ---
  HRESULT Update(IBasic* pSource, VARIANT* value, LONG* updateinfo, LONG* counter) override;
  using CRes::Evaluate;
  using CRes::Execute;

  // --- IBasic ---
  HRESULT put_Link(IBasic* link) override;
  HRESULT put_Link2(IBasic* link) override;
  HRESULT NotifyDelete(LONG first) override;
  HRESULT NotifyUnDelete(LONG first) override;
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;

  ULONG TreeOverlay() const { return treeOverlay_.load(std::memory_order_relaxed); }

 protected:
  CMethod() = default;
  ~CMethod() override;

  // "%P" becomes Link's formatted text, "%S" Link2's (its value text when
  // the element has children).
  std::string ExpandLogicTemplate(std::string text) override;
  void DecorateTreeInfo(LONG mode, std::string& text, LONG& icon, LONG& overlay) override;
  // Shows the texts of the elements it names, which move no stamp above
  // it: read whenever its siblings are, by its own stamp mixed with theirs.
  bool TreeInfoFromBaseFields() const override { return false; }
  std::uint64_t ShownStamp() override;

 private:
  void Relink(int which, IBasic* target);
  std::atomic<ULONG> treeOverlay_{0};
};

}  // namespace kvo::server
