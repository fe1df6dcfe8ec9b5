#pragma once
// The case structure: the case element (coclass CCase, type 33) switches
// on its linked resource and holds the case values as its children, the
// last one of type 102 being the default branch; the case value
// (CaseValue, type 102) compares its constant (the Value text, in the
// resource's text form) with its linked resource and runs its first child.
//
// A case element whose only case value is the default runs that default
// and passes the run on, as the controller's image does with it.

#include <vector>

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Method.h"
#include "kvo/server/Properties.h"

namespace kvo::server {

// What both case classes share: the record with Link read straight into
// the field, the links resolved with the child following the element's
// Link, and the tree information with "%LT" (and the case value's "%V")
// expanded and the overlay as stored.
class CCaseBase : public CEditable<CMethod> {
 public:
  // Without re-registration of the links with their resources.
  HRESULT NotifyDelete(LONG first) override { return CBasic::NotifyDelete(first); }
  HRESULT NotifyUnDelete(LONG first) override { return CBasic::NotifyUnDelete(first); }
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;
  HRESULT GetFormattedText(LONG flags, BSTR* pText) override;
  HRESULT ResolveLinks(IXmlIdMap* map) override;

 protected:
  HRESULT SaveFields(IArchive* archive) override;
  HRESULT LoadFields(IArchive* archive, LONG version) override;
  // The Text with its placeholders expanded.
  virtual std::string ExpandedText();
  // Called before the tree text is made.
  virtual void BeforeTreeInfo() {}
  // The tree text follows the values met before it is made: read every time.
  std::uint64_t ShownStamp() override { return FreshShownStamp(); }
};

class CCaseElement : public CCaseBase {
 public:
  CCaseElement();
  const CLSID& ClassId() const override { return CLSID_CCase; }
  // Collects the case values and the default.
  HRESULT SetSimPtr(ISimulator* pSimulator) override;
  // The first matching value's branch, else the default; then the next
  // sibling.
  HRESULT Execute(LONG* info, LONG* counter) override;
  using CMethod::Execute;
  static ElementTagTable& Tags();

  std::size_t ValueCount() const { return values_.size(); }
  IBasic* Default() const { return default_.Get(); }

 protected:
  std::string ExpandedText() override;

 private:
  std::vector<kvo::com::ComPtr<IBasic>> values_;
  kvo::com::ComPtr<IBasic> default_;
};

class CCaseValue : public kvo::com::ComExtend<CCaseBase, ICaseValue> {
 public:
  CCaseValue();
  const CLSID& ClassId() const override { return CLSID_CaseValue; }

  // --- ICaseValue ---
  HRESULT GetValue(VARIANT* pValue) override;

  // --- IBasic ---
  // Keeps the resource without registering with it.
  HRESULT put_Link(IBasic* link) override { return CBasic::put_Link(link); }
  // With bit 3 whether the constant equals the resource's value now.
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // Converts the constant for the comparisons of the coming runs.
  HRESULT SetSimPtr(ISimulator* pSimulator) override;

  // --- IMethod ---
  // *pVal 1 when the resource's value equals the constant, else 0.
  HRESULT Evaluate(LONG* info, LONG* counter, LONG* pVal) override;
  // Runs the first child (the branch).
  HRESULT Execute(LONG* info, LONG* counter) override;
  using CMethod::Evaluate;
  using CMethod::Execute;

  static ElementTagTable& Tags();

 protected:
  LONG StartingMainType() const override { return 5; }
  std::string ExpandedText() override;
  // A constant above a linked enumeration's largest value becomes "0"; the
  // document learns that the project changed.
  void BeforeTreeInfo() override;
  // The resource's value dialog; a constant another value of the same case
  // element already has is refused with a message and asked for again.
  HRESULT EditProperties(IUnknown* pCmd, LONG flags) override;

 private:
  // Whether the resource's value equals the constant; none without a
  // resource.
  std::optional<bool> Matches();
  kvo::com::Variant comparison_;
};

}  // namespace kvo::server
