#pragma once
// The property-editing protocol of the element classes (IProperties):
// Edit keeps the document and the command store, shows the class's dialog
// and, when the user confirms, writes the undo record (the command, the
// element, the properties string from before) into store 2 of the command
// store; Undo and Redo exchange properties strings through stores 2 and 4.
//
// A class derives from CEditable<its layer> and states only what differs:
// which dialog it shows (EditProperties; the default is the generic dialog
// 212 in the editing mode) and whose properties its records restore
// (UndoTarget; the default is the element itself).

#include <functional>

#include "kvo/com/Object.h"
#include "kvo/interfaces/CmdStore.h"
#include "kvo/server/Basic.h"
#include "kvo/server/DialogProvider.h"

namespace kvo::server {

// The document's mode word (GetMode); 0 without a document or an answer.
LONG DocumentMode(IDomaroDoc* document);
inline bool IsEditing(IDomaroDoc* document) { return (DocumentMode(document) & kvo::doc::ModeEdit) != 0; }

class PropertyEditing {
 public:
  // Edit's frame: keeps the document (asked for IDomaroDoc) in the element
  // and the command store here, then runs `body`; no exception leaves it.
  HRESULT Edit(CBasic& element, IUnknown* cmdStore, IUnknown* document, const std::function<HRESULT()>& body);
  ICmdStore* Store() const { return store_; }

  // Runs property dialog `templateId` modally, bound to the element and its
  // document. The properties string of `snapshotOf` is taken first; on OK
  // the undo record goes into store 2 (pCmd, the element, that string) and
  // the result is S_OK, otherwise E_FAIL and no record.
  HRESULT RunDialog(int templateId, CBasic& element, IUnknown* pCmd, IBasic* snapshotOf);
  // The undo record of an edit made elsewhere (the string taken before it).
  void WriteUndoRecord(CBasic& element, IUnknown* pCmd, const std::string& properties);
  // A property dialog of the element class's in the editing mode only:
  // E_FAIL at once outside it, and on cancel.
  HRESULT EditInEditingMode(CBasic& element, IUnknown* pCmd, int templateId);
  // Undo (from store 2, to store 4) and redo (from 4, to 2): the target's
  // present properties string goes into `to`, the next string of `from` is
  // written back. A record that holds no string changes nothing.
  HRESULT Exchange(IBasic* target, LONG from, LONG to);

 private:
  // Kept without a reference: only the store's own records lead to Undo
  // and Redo, so it is alive whenever they run (and a reference would tie
  // the store and the elements its records hold into a cycle).
  ICmdStore* store_ = nullptr;
};

template <class Base>
class CEditable : public kvo::com::ComExtend<Base, IProperties> {
 public:
  // --- IProperties ---
  HRESULT Edit(IUnknown* pCmdStore, IUnknown* pDocument, IUnknown* pCmd, LONG flags) override {
    return editing_.Edit(*this, pCmdStore, pDocument, [&] { return EditProperties(pCmd, flags); });
  }
  HRESULT Undo() override { return editing_.Exchange(UndoTarget(), kvo::cmdstore::Undo, kvo::cmdstore::Redo); }
  HRESULT Redo() override { return editing_.Exchange(UndoTarget(), kvo::cmdstore::Redo, kvo::cmdstore::Undo); }

 protected:
  // What Edit shows once the document and the store are kept.
  virtual HRESULT EditProperties(IUnknown* pCmd, LONG flags) {
    return editing_.EditInEditingMode(*this, pCmd, dlg::Generic);
  }
  // The element whose properties string the records keep.
  virtual IBasic* UndoTarget() { return this->Self(); }

  PropertyEditing editing_;
};

}  // namespace kvo::server
