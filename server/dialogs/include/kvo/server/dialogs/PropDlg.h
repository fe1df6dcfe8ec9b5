#pragma once
// The bases of the element property dialogs and of the value controls.
//
// CPropDlg owns what every element dialog has: the name edit (213), the
// note edit (214), the check box that keeps the value through a power
// failure (216, flag bit 1), the value group box (228) and the caption with
// the element's name ("%P"). A derived dialog adds its value controls.
//
// IValueCtrl binds a control of a dialog to an element and the editor
// document (LoadValue) and writes the control's content back (StoreValue).
// A value control follows the editor's mode: the initial value while the
// document's mode word has bit 2 (editing), the run value otherwise. The
// dialog's template creates the window control; the value control is
// attached to it by id, as data exchange binds a member to a control.

#include <string>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/Properties.h"
#include "kvo/ui/Dialog.h"

namespace kvo::server {

class IValueCtrl {
 public:
  IValueCtrl() = default;
  IValueCtrl(const IValueCtrl&) = delete;
  IValueCtrl& operator=(const IValueCtrl&) = delete;

  // Writes the control's content into the bound element; false when the
  // content is not acceptable (the control has shown its message).
  virtual bool StoreValue() { return true; }
  // Binds the control; a value control calls this first and then shows
  // the element's value.
  virtual void LoadValue(IBasic* element, IDomaroDoc* document, LONG option);
  virtual ~IValueCtrl() = default;

  IBasic* Element() const { return element_; }
  IDomaroDoc* Document() const { return document_.Get(); }
  LONG Option() const { return option_; }

 private:
  IBasic* element_ = nullptr;  // no reference: valid while the dialog runs
  kvo::com::ComPtr<IDomaroDoc> document_;
  LONG option_ = 0;
};

class CPropDlg : public kvo::ui::Dialog {
 public:
  // The template of the library's resources with that id.
  explicit CPropDlg(int templateId, kvo::ui::Window* parent = nullptr);
  ~CPropDlg() override;

  // Set by the creator before the dialog runs. The element is not
  // referenced (it outlives the dialog); the document is.
  void SetElement(IBasic* element) { element_ = element; }
  void SetDocument(IDomaroDoc* document) { document_ = document; }
  // Not 0: the value group is titled "Aktuel værdi".
  void SetOption(BYTE option) { option_ = option; }

  IBasic* Element() const { return element_; }
  IDomaroDoc* Document() const { return document_.Get(); }
  const std::string& Name() const { return name_; }
  const std::string& Note() const { return note_; }
  bool KeepOnPowerFailure() const { return keepOnPowerFailure_; }
  ULONG ElementFlags() const { return elementFlags_; }

  // Derived dialogs call these first, then load (or store) their value
  // controls.
  bool OnInitDialog() override;
  void OnOK() override;

 protected:
  // Moves the fields into the controls (save false) or the controls'
  // contents into the fields (save true). Derived dialogs call it first.
  virtual void DoDataExchange(bool save);
  // Disables the control unless the element's flag 19 (Edit value) is set.
  void DisableUnlessValueEditable(int controlId);
  // Binds a value control to the dialog's element and document, option 0.
  void LoadValueControl(IValueCtrl& control);

 private:
  bool keepOnPowerFailure_ = false;
  std::string name_, note_;
  ULONG elementFlags_ = 0;
  IBasic* element_ = nullptr;
  kvo::com::ComPtr<IDomaroDoc> document_;
  BYTE option_ = 0;
};

// A value control attached to a control of its dialog's template.
template <class ControlT>
class CBoundValueCtrl : public IValueCtrl {
 public:
  using ControlType = ControlT;
  void Attach(ControlT* control) { control_ = control; }
  ControlT* Control() const { return control_; }

 private:
  ControlT* control_ = nullptr;
};

// A property dialog with one value control bound to a control of its
// template: loaded after the base's initialisation and disabled unless the
// value may be edited; stored before the base's OK, which waits while the
// control refuses its content.
template <class ValueCtrl>
class CValuePropDlg : public CPropDlg {
 public:
  CValuePropDlg(int templateId, int valueId, kvo::ui::Window* parent)
      : CPropDlg(templateId, parent), valueId_(valueId) {}
  bool OnInitDialog() override {
    CPropDlg::OnInitDialog();
    value_.Attach(this->template item<typename ValueCtrl::ControlType>(valueId_));
    RefreshValue();
    return true;
  }
  void OnOK() override {
    DoDataExchange(true);
    if (!value_.StoreValue()) return;
    CPropDlg::OnOK();
  }
  void OnDestroy() override {
    value_.Attach(nullptr);  // the control goes with the window
    CPropDlg::OnDestroy();
  }
  ValueCtrl& ValueControl() { return value_; }

 protected:
  // Shows the element's value again.
  virtual void RefreshValue() {
    LoadValueControl(value_);
    DisableUnlessValueEditable(valueId_);
  }

 private:
  ValueCtrl value_;
  int valueId_;
};

}  // namespace kvo::server
