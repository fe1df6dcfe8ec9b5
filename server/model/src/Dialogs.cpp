// The library's dialog templates (texts in UTF-8 here, Windows-1252 on
// screen through the UI layer), and the value dialogs' one entry point.

#include "kvo/server/Dialogs.h"

#include <mutex>

#include "kvo/server/ValueDialogs.h"

namespace kvo::server {

namespace {

using kvo::ui::ControlKind;
using kvo::ui::DialogTemplate;
using kvo::ui::IDC_STATIC;
using kvo::ui::IDCANCEL;
using kvo::ui::IDOK;
namespace style = kvo::ui::style;

// The element dialogs were drawn in this font.
constexpr const char* kFont = "MS Sans Serif";
// The %P goes into the templates as it stands; nothing here fills it in.
constexpr const char* kCaption = "Rediger %P egenskaber";

// Name and note as every element dialog has them, from the top.
std::vector<kvo::ui::ControlTemplate> NameAndNote(int noteHeight) {
  // The note's frame is 18 units taller than its edit field: 12 above it (50 - 38) and 6 below. A
  // height of 30 makes the frame end at 86, so the next row can start at 90; a caller that passes
  // another height has to move its own controls to match.
  return {
      {IDC_STATIC, ControlKind::GroupBox, "&Navn", 7, 4, 226, 30},
      {ctl::Name, ControlKind::Edit, "", 14, 16, 212, 12},
      {IDC_STATIC, ControlKind::GroupBox, "N&ote", 7, 38, 226, noteHeight + 18},
      {ctl::Note, ControlKind::Edit, "", 14, 50, 212, noteHeight, style::MultiLine},
  };
}

// Takes the additional controls by value, so callers can pass a braced list. They go in at the
// end, which keeps the controls in the order in which they were listed.
void Append(std::vector<kvo::ui::ControlTemplate>& to, std::vector<kvo::ui::ControlTemplate> more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Name and note only; the value group and the power-failure check box are
// in the template but not shown, so flag bit 1 passes through unchanged.
DialogTemplate Generic() {
  // With 38 the note frame ends at 94, just above the buttons at 99. The larger note uses room
  // that the other dialogs need for their value row.
  auto controls = NameAndNote(38);
  Append(controls, {
                       {ctl::KeepValue, ControlKind::CheckBox, "&Gem værdi ved strømsvigt", 14, 100, 100, 10,
                        style::Hidden},
                       {ctl::ValueGroup, ControlKind::GroupBox, "InitialVærdi", 7, 96, 110, 18, style::Hidden},
                       {IDOK, ControlKind::PushButton, "OK", 129, 99, 50, 14, style::Default},
                       {IDCANCEL, ControlKind::PushButton, "&Annuller", 183, 99, 50, 14},
                   });
  return DialogTemplate(dlg::Generic, kCaption, 240, 119, std::move(controls), 0, kFont, 8);
}

DialogTemplate Integer() {
  // The note frame ends at 86, the value row runs from 90 to 122 and the buttons from 127 to 141,
  // inside a height of 146. OneValue and Conditions are built on the same rows.
  auto controls = NameAndNote(30);
  Append(controls, {
                       {ctl::ValueGroup, ControlKind::GroupBox, "&Initial værdi", 7, 90, 110, 32},
                       {ctl::IntValue, ControlKind::Edit, "", 14, 104, 96, 12, style::Right},
                       {IDC_STATIC, ControlKind::GroupBox, "Ved strømsvigt", 123, 90, 110, 32},
                       {ctl::KeepValue, ControlKind::CheckBox, "&Gem aktuel værdi", 130, 105, 96, 10},
                       {IDOK, ControlKind::PushButton, "OK", 129, 127, 50, 14, style::Default},
                       {IDCANCEL, ControlKind::PushButton, "&Annuller", 183, 127, 50, 14},
                   });
  return DialogTemplate(dlg::Integer, kCaption, 240, 146, std::move(controls), 0, kFont, 8);
}

// The layout of dialog 218 with another value control in the value group.
DialogTemplate OneValue(int id, kvo::ui::ControlTemplate value) {
  // Only the id and the value control vary. The control brings its own position, which has to lie
  // inside the value group: x from 7 to 117, y from 90 to 122.
  auto controls = NameAndNote(30);
  Append(controls, {
                       {ctl::ValueGroup, ControlKind::GroupBox, "&Initial værdi", 7, 90, 110, 32},
                       std::move(value),
                       {IDC_STATIC, ControlKind::GroupBox, "Ved strømsvigt", 123, 90, 110, 32},
                       {ctl::KeepValue, ControlKind::CheckBox, "&Gem aktuel værdi", 130, 105, 96, 10},
                       {IDOK, ControlKind::PushButton, "OK", 129, 127, 50, 14, style::Default},
                       {IDCANCEL, ControlKind::PushButton, "&Annuller", 183, 127, 50, 14},
                   });
  return DialogTemplate(id, kCaption, 240, 146, std::move(controls), 0, kFont, 8);
}

// The height of 80 counts the opened list, as usual for a drop-down box in a dialog template. It
// may therefore reach past the group and the dialog's lower edge, while the closed box fits the
// group.
kvo::ui::ControlTemplate StateCombo() {
  // Sorted in the template; the value controls keep the states' order.
  return {ctl::StateValue, ControlKind::ComboBox, "", 14, 103, 96, 80, style::DropDownList | style::Sorted};
}

// Name and note are written out here because NameAndNote is too wide: the frames are 162 instead
// of 226, which leaves a column at x = 176 for the three buttons. That column ends at 176 + 57 =
// 233, the right edge of the frames in the other dialogs.
DialogTemplate Enumeration() {
  std::vector<kvo::ui::ControlTemplate> controls = {
      {IDC_STATIC, ControlKind::GroupBox, "&Navn", 7, 4, 162, 30},
      {ctl::Name, ControlKind::Edit, "", 14, 16, 148, 12},
      {IDC_STATIC, ControlKind::GroupBox, "N&ote", 7, 38, 162, 48},
      {ctl::Note, ControlKind::Edit, "", 14, 50, 148, 30, style::MultiLine},
      {ctl::ValueGroup, ControlKind::GroupBox, "&Initial værdi", 7, 90, 162, 30},
      {ctl::StateValue, ControlKind::ComboBox, "", 14, 102, 148, 80, style::DropDownList | style::Sorted},
      {IDC_STATIC, ControlKind::GroupBox, "Ved strømsvigt", 7, 124, 162, 22},
      {ctl::KeepValue, ControlKind::CheckBox, "&Gem aktuel værdi", 14, 133, 140, 10},
      {ctl::EditStates, ControlKind::PushButton, "&Rediger", 176, 101, 57, 14},
      {IDOK, ControlKind::PushButton, "OK", 176, 117, 57, 14, style::Default},
      {IDCANCEL, ControlKind::PushButton, "&Annuller", 176, 133, 57, 14},
  };
  return DialogTemplate(dlg::Enum, kCaption, 240, 151, std::move(controls), 0, kFont, 8);
}

// A simple combo box has its list permanently open below the edit field, so all 116 units are
// visible. It ends at 132, inside the group's 139. The caption has no %P, unlike those of the
// element dialogs.
DialogTemplate States() {
  std::vector<kvo::ui::ControlTemplate> controls = {
      {IDC_STATIC, ControlKind::GroupBox, "Tilstande", 7, 4, 100, 135},
      {ctl::States, ControlKind::ComboBox, "", 14, 16, 86, 116, style::Simple},
      {ctl::AddState, ControlKind::PushButton, "&Tilføj", 114, 16, 50, 14},
      {ctl::DeleteState, ControlKind::PushButton, "&Slet", 114, 34, 50, 14},
      {ctl::MoveStateDown, ControlKind::PushButton, "&Ryk ned", 114, 52, 50, 14},
      {IDOK, ControlKind::PushButton, "OK", 114, 107, 50, 14, style::Default},
      {IDCANCEL, ControlKind::PushButton, "&Annuller", 114, 125, 50, 14},
  };
  return DialogTemplate(dlg::States, "Rediger tilstande", 171, 146, std::move(controls), 0, kFont, 8);
}

// The hidden value group and check box sit where the integer dialog has them, on top of the logic
// group. They keep their ids present in the template; showing them would cover the visible combo
// box.
DialogTemplate Conditions() {
  auto controls = NameAndNote(30);
  Append(controls, {
                       {IDC_STATIC, ControlKind::GroupBox, "Logisk betingelse", 7, 90, 226, 32},
                       {ctl::Logic, ControlKind::ComboBox, "", 14, 104, 212, 60, style::DropDownList},
                       {ctl::ValueGroup, ControlKind::GroupBox, "&Initial værdi", 7, 90, 110, 32, style::Hidden},
                       {ctl::KeepValue, ControlKind::CheckBox, "&Gem aktuel værdi", 130, 105, 96, 10,
                        style::Hidden},
                       {IDOK, ControlKind::PushButton, "OK", 129, 127, 50, 14, style::Default},
                       {IDCANCEL, ControlKind::PushButton, "&Annuller", 183, 127, 50, 14},
                   });
  return DialogTemplate(dlg::Conditions, kCaption, 240, 146, std::move(controls), 0, kFont, 8);
}

// Dialogs 252 and 233: one value control of each kind, all hidden on top
// of each other, and OK.
DialogTemplate ValueChoice(int id, const char* caption) {
  // Every value control carries this flag, so until one is shown the dialog has nothing but OK.
  // They share the corner 17, 15 and the width 100, so the chosen one needs no moving. A new kind
  // of value needs its own hidden control here.
  constexpr std::uint32_t kHidden = style::Hidden;
  std::vector<kvo::ui::ControlTemplate> controls = {
      {ctl::TimerTime, ControlKind::TimePicker, "", 17, 15, 100, 14, kHidden | style::Right},
      {ctl::Integer, ControlKind::Edit, "", 17, 15, 100, 12, kHidden | style::Right},
      {ctl::Enumeration, ControlKind::ComboBox, "", 17, 15, 100, 80, kHidden | style::DropDownList},
      {ctl::Day, ControlKind::DatePicker, "", 17, 15, 100, 14, kHidden | style::UpDownPicker | style::Right},
      {ctl::TimeOfDay, ControlKind::TimePicker, "", 17, 15, 100, 14, kHidden | style::Right},
      {ctl::TwoStates, ControlKind::ComboBox, "", 17, 15, 100, 80, kHidden | style::DropDownList},
      {IDOK, ControlKind::PushButton, "OK", 148, 15, 50, 14, style::Default},
  };
  return DialogTemplate(id, caption, 205, 42, std::move(controls), 0, kFont, 8);
}

// Guards Handler(), which is read in ShowValueDialog and replaced in SetValueDialogHandler. A
// std::function cannot be copied while another thread assigns to it.
std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}
ValueDialogHandler& Handler() {
  static ValueDialogHandler handler;
  return handler;
}

}  // namespace

const kvo::ui::Resources& ServerResources() {
  // The lambda runs once, at the first call, even if several threads arrive together. After that
  // the set is constant, and the returned reference holds until the program ends. A new template
  // has to be added here to be found.
  static const kvo::ui::Resources resources = [] {
    kvo::ui::Resources r;
    r.AddDialog(Generic());
    r.AddDialog(Integer());
    r.AddDialog(Conditions());
    // The two-state and weekday dialogs differ in nothing but their id; neither template holds the
    // state names, so the combo box starts empty.
    r.AddDialog(OneValue(dlg::Bool, StateCombo()));
    r.AddDialog(OneValue(dlg::WeekDay, StateCombo()));
    r.AddDialog(OneValue(dlg::Clock, {ctl::ClockValue, ControlKind::TimePicker, "", 14, 103, 96, 14,
                                      style::UpDownPicker | style::Right}));
    r.AddDialog(OneValue(dlg::Date, {ctl::DateValue, ControlKind::DatePicker, "", 14, 103, 96, 14,
                                     style::UpDownPicker | style::Right}));
    // Uses the control id ClockValue like the clock dialog, so code that reads the value need not
    // tell the two apart. The date dialog has an id of its own.
    r.AddDialog(OneValue(dlg::Timer, {ctl::ClockValue, ControlKind::TimePicker, "", 14, 103, 96, 14,
                                      style::UpDownPicker | style::Right}));
    // Both dialogs have the same controls and ids and differ in id and caption, so one set of
    // dialog code can serve them.
    r.AddDialog(ValueChoice(dlg::Constant, "Rediger konstant"));
    r.AddDialog(ValueChoice(dlg::RunValue, "Edit aktuel kørselsværdi for %P"));
    r.AddDialog(Enumeration());
    r.AddDialog(States());
    return r;
  }();
  return resources;
}

int ShowValueDialog(ValueDialog which, IBasic* element, IDomaroDoc* document) {
  ValueDialogHandler handler;
  {
    // Held just for the copy. The handler, or the modal dialog below, may run for long and may set
    // another handler, which would deadlock if the lock were still held.
    std::lock_guard lock(HandlerMutex());
    handler = Handler();
  }
  // A handler replaces the built-in dialogs completely, and its result is returned as it is.
  if (handler) return handler(which, element, document);
  std::unique_ptr<CValueChoiceDlg> dialog;
  // Any value other than Constant opens the run value dialog, a later addition to ValueDialog
  // included unless it gets its own branch.
  if (which == ValueDialog::Constant) {
    dialog = std::make_unique<CConstDlg>();
  } else {
    dialog = std::make_unique<CRunValueDlg>();
  }
  // Has to come before DoModal, which returns only once the dialog is closed; the value must be in
  // place when it opens.
  dialog->LoadValue(element, document, 0);
  return dialog->DoModal();
}

ValueDialogHandler SetValueDialogHandler(ValueDialogHandler handler) {
  std::lock_guard lock(HandlerMutex());
  // The former handler goes back to the caller, who can restore it. Setting an empty one brings
  // the built-in dialogs back.
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace kvo::server
