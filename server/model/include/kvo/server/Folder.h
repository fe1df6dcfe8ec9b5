#pragma once
// The elements that structure a project: the folder (coclass Simple: the
// fixed folders, groups, module folders, case folders), the function
// block (FB) and the function link (FL). They carry a name, a note, flags,
// an icon and children, and edit name, note and flag bit 1 in the generic
// property dialog 212.

#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Properties.h"

namespace kvo::server {

class CSimple : public CEditable<CBasic> {
 public:
  CSimple();
  const CLSID& ClassId() const override { return CLSID_Simple; }

  // Sub-note 0 (string 57390 "%0" with the note fields expanded).
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  // Answers IconOffset, then steps it from Icon up to MainType and round
  // again; a folder whose MainType is not above its Icon keeps its offset.
  HRESULT GetStateIcon(LONG viewMode, LONG* icon) override;

  // A folder typed as a function block (40) or link (39) is written under
  // that class's tag and declaration, so the document declares the tag
  // once and the reader, which makes an FB or FL of it, finds its defaults.
  HRESULT ResetDeclared() override;

  static ElementTagTable& Tags();

 protected:
  HRESULT WriteDtdTo(const XmlOut& out, LONG level) override;
  HRESULT WriteXmlTo(const XmlOut& out, LONG level) override;

 private:
  TagRow* BorrowedRow() const;
};

// The function block and the function link: library pieces whose children
// are the elements they carry.
class CFunctionElement : public CEditable<CBasic> {
 public:
  // The type and the name alone: no default-text prefix.
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;
  // MainType 0 and the type of the class's one row, whatever the tag says.
  HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) override;
};

class CFB : public CFunctionElement {
 public:
  CFB();
  const CLSID& ClassId() const override { return CLSID_FB; }
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  static ElementTagTable& Tags();
};

class CFL : public CFunctionElement {
 public:
  CFL();
  const CLSID& ClassId() const override { return CLSID_FL; }
  // Sub-note 0 with "%P" and "%S" naming the link's two ends: the first
  // element of MainType 3 and of MainType 4 in its subtree (an end that is
  // missing leaves an empty text).
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  static ElementTagTable& Tags();
};

}  // namespace kvo::server
