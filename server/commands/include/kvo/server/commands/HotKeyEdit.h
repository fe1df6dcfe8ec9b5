#pragma once
// The hot-key field of the function-block dialogs: a standard hot-key
// control bound to a library file, showing and writing the hot key of that
// library's current record ("VKEY", "MODIFIER" and "ACCTEXT"). The dialog
// that owns it chooses the record with the library's Find or StoreElement.

#include <string>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::ui {
class HotKeyCtrl;
}

namespace kvo::server {

// The display text of a hot key: "Ctrl.+" for Ctrl, then "Skift+" for
// Shift, then the key's name without the extended-key bit.
std::string HotKeyDisplayText(unsigned virtualKey, unsigned modifiers);

class CHotKeyEdit {
 public:
  // The dialog's control; it must outlive this object's use of it.
  void Attach(kvo::ui::HotKeyCtrl* control) { control_ = control; }
  kvo::ui::HotKeyCtrl* Control() const { return control_; }

  // Keeps the library (replacing the one kept before).
  void SetLibrary(IFileManager* library) { library_ = library; }
  // Sets the control's rules (a key alone, with Shift, Ctrl or both; Alt
  // becomes Shift) and shows the key of the library's current record when
  // it has one; otherwise the control keeps what it shows.
  void ShowKey();
  // Writes the key shown into the library's current record and saves the
  // library to its own file; E_FAIL without a library or a control.
  HRESULT StoreKey();

 private:
  kvo::ui::HotKeyCtrl* control_ = nullptr;
  kvo::com::ComPtr<IFileManager> library_;
};

}  // namespace kvo::server
