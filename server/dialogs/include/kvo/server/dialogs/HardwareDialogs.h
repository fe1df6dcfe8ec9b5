#pragma once
// The property dialogs of the controller's I/O modules (228 input, 229
// output) and of their terminals (238 input, 239 output). They keep the
// installation details in sub-notes through note combo boxes; the module
// dialogs also let the user move a module to a free place of its folder,
// and keep the folder's modules sorted by address.

#include <array>
#include <string>
#include <vector>

#include "kvo/server/Bool.h"
#include "kvo/server/dialogs/NoteControls.h"
#include "kvo/server/dialogs/PropDlg.h"
#include "kvo/server/dialogs/ValueControls.h"

namespace kvo::server {

// The sixteen places of eight points each of a module folder (addresses 0
// to 120), and the module that takes each place (null: free).
using SlotTable = std::array<IBasic*, 16>;

// One entry of an address list: the module number and its address.
struct AddressItem {
  std::string text;
  LONG address = 0;
  bool operator==(const AddressItem&) const = default;
};

class CModuleDlg : public CPropDlg {
 public:
  bool OnInitDialog() override;
  // The notes, then the chosen address; name and base note are not written.
  void OnOK() override;
  void OnDestroy() override;

  // The module's own place and the free places it may move to, in address
  // order (the own one among them). Siblings that have no place among the
  // sixteen are left out.
  std::vector<AddressItem> AddressList() const;

 protected:
  CModuleDlg(int templateId, kvo::ui::Window* parent);
  // Whether the place `slot` is offered to a module of `count` points
  // (its own places are never free).
  virtual bool Offered(const SlotTable& slots, int slot, LONG count) const = 0;

 private:
  void FillAddressList();
  void ApplyAddress();

  CNoteComboSet notes_;
};

// Input modules are numbered per 16 inputs; an 8-input module takes the
// "A" half, or the "B" half beside a used "A" half.
class CInputModuleDlg : public CModuleDlg {
 public:
  explicit CInputModuleDlg(kvo::ui::Window* parent = nullptr);

 protected:
  bool Offered(const SlotTable& slots, int slot, LONG count) const override;
};

// Output modules are numbered per 8 outputs; a 16-output module takes two
// numbers from an odd one.
class COutputModuleDlg : public CModuleDlg {
 public:
  explicit COutputModuleDlg(kvo::ui::Window* parent = nullptr);

 protected:
  bool Offered(const SlotTable& slots, int slot, LONG count) const override;
};

// A terminal's notes, its initial value (215) and the power-failure flag.
class CTerminalDlg : public CValuePropDlg<CBoolValueCombo> {
 public:
  bool OnInitDialog() override;
  // The flag, the value (whatever it answers) and the notes; name and base
  // note are not written.
  void OnOK() override;
  void OnDestroy() override;

 protected:
  CTerminalDlg(int templateId, kvo::ui::Window* parent);

 private:
  CNoteComboSet notes_;
};

class CInputTerminalDlg : public CTerminalDlg {
 public:
  explicit CInputTerminalDlg(kvo::ui::Window* parent = nullptr);
};

class COutputTerminalDlg : public CTerminalDlg {
 public:
  explicit COutputTerminalDlg(kvo::ui::Window* parent = nullptr);
};

}  // namespace kvo::server
