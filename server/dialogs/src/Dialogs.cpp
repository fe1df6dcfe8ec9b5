// The library's dialog templates (texts in UTF-8 here, Windows-1252 on
// screen through the UI layer).

#include "kvo/server/dialogs/Dialogs.h"

#include "kvo/server/dialogs/NoteControls.h"
#include "kvo/server/dialogs/ValueDialogs.h"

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
// Shared by the property dialogs of elements, modules and terminals; the states, modem and value
// choice dialogs pass captions of their own. "%P" is the mark that the value choice dialogs
// replace by the element's name, so it must stay exactly as written.
constexpr const char* kCaption = "Rediger %P egenskaber";

// Name and note as every element dialog has them, from the top.
std::vector<kvo::ui::ControlTemplate> NameAndNote(int noteHeight) {
  // The note's frame is 18 units taller than its edit field: 12 above it for the frame's title and
  // 6 below. With noteHeight 30 the frame runs from 38 to 86, which is why the callers' next row
  // starts at 90; with 38 it ends at 94 and the next row starts at 96.
  return {
      {IDC_STATIC, ControlKind::GroupBox, "&Navn", 7, 4, 226, 30},
      {ctl::Name, ControlKind::Edit, "", 14, 16, 212, 12},
      {IDC_STATIC, ControlKind::GroupBox, "N&ote", 7, 38, 226, noteHeight + 18},
      {ctl::Note, ControlKind::Edit, "", 14, 50, 212, noteHeight, style::MultiLine},
  };
}

// Taking the second list by value lets the callers pass a braced list of controls. The new
// controls go after those already there, so the order of the calls is the order of the controls in
// the template.
void Append(std::vector<kvo::ui::ControlTemplate>& to, std::vector<kvo::ui::ControlTemplate> more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Name and note only; the value group and the power-failure check box are
// in the template but not shown, so flag bit 1 passes through unchanged.
DialogTemplate Generic() {
  auto controls = NameAndNote(38);
  // The hidden group and check box overlap the place below the note and keep their usual ids, so a
  // lookup by id still finds them. Only the two buttons are visible in this row.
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
  auto controls = NameAndNote(30);
  // The row under the note is split into two frames of 110 units, 7 to 117 and 123 to 233, so
  // together they end at the same right edge as the name and note frames (7 + 226 = 233). The
  // buttons at 127 start 5 units below the frames, which end at 122.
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
  // The caller's control has to fit the left frame, which spans 7 to 117 across and 90 to 122
  // down. The controls passed in start at x 14 and are 96 wide, so they end at 110 and leave 7
  // units on both sides.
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

// Used by the dialogs that choose among named states. The height of 80 is that of the box with its
// list dropped down, as usual for a Windows combo box, so it may reach past the frame of 32 units
// around it.
kvo::ui::ControlTemplate StateCombo() {
  // Sorted in the template; the value controls keep the states' order.
  return {ctl::StateValue, ControlKind::ComboBox, "", 14, 103, 96, 80, style::DropDownList | style::Sorted};
}

DialogTemplate Enumeration() {
  // NameAndNote is not used here because its frames are 226 wide. These are 162 wide and end at
  // 169, which leaves a column from 176 to 233 for the three buttons, among them the one that
  // opens the states dialog. A change to the name and note layout must therefore be made here as
  // well.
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

// The template behind CStatesDlg, whose handlers find the list and the three command buttons by
// these ids.
DialogTemplate States() {
  // A simple combo box shows its edit field and its list at the same time: the add button takes
  // the text from the field, while delete and move down work on the entry selected in the list. It
  // must not be sorted, because OnOK saves the states in the order in which they stand in the
  // list.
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

// The logic combo box has no sorted style, and needs none: CConditionsPropDlg stores the index of
// the chosen entry as the element's main type, so sorting the names would change what an index
// means.
DialogTemplate Conditions() {
  auto controls = NameAndNote(30);
  // The logic frame takes the full width of the row that other dialogs split in two. The hidden
  // value group and check box lie in the same area, so showing them would draw them over the logic
  // combo box.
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
  constexpr std::uint32_t kHidden = style::Hidden;
  // Six controls share the corner 17, 15, and CValueChoiceDlg shows the one that fits the
  // element's type. If none fits, OK alone remains. A new kind of value needs a control here, with
  // the hidden style, and a member for it in the dialog class.
  std::vector<kvo::ui::ControlTemplate> controls = {
      {ctl::TimerTime, ControlKind::TimePicker, "", 17, 15, 100, 14, kHidden | style::Right},
      {ctl::Integer, ControlKind::Edit, "", 17, 15, 100, 12, kHidden | style::Right},
      {ctl::Enumeration, ControlKind::ComboBox, "", 17, 15, 100, 80, kHidden | style::DropDownList},
      {ctl::Day, ControlKind::DatePicker, "", 17, 15, 100, 14, kHidden | style::UpDownPicker | style::Right},
      {ctl::TimeOfDay, ControlKind::TimePicker, "", 17, 15, 100, 14, kHidden | style::Right},
      {ctl::TwoStates, ControlKind::ComboBox, "", 17, 15, 100, 80, kHidden | style::DropDownList},
      {IDOK, ControlKind::PushButton, "OK", 148, 15, 50, 14, style::Default},
  };
  // The size suits one row: OK ends at 198 of 205 across. The combo boxes are 80 high from y 15
  // and so reach below the dialog's 42 units, which only concerns their dropped-down lists.
  return DialogTemplate(id, caption, 205, 42, std::move(controls), 0, kFont, 8);
}

// --- the hardware dialogs: modules, terminals, the modem ---------------------------------

// A label and the control it names, on one row.
void Row(std::vector<kvo::ui::ControlTemplate>& to, const char* label, int x, int labelWidth,
         kvo::ui::ControlTemplate control) {
  // The label is 8 units high and starts 2 below the control's top, which centres it beside an
  // edit field of 12. It is placed from control.y, so this line has to run before the control is
  // moved from.
  to.push_back({IDC_STATIC, ControlKind::Static, label, x, control.y + 2, labelWidth, 8});
  // The control follows its label directly, since in a Windows dialog the label's "&" letter leads
  // to the next control that can take the focus. Adding something between the two would send the
  // key elsewhere.
  to.push_back(std::move(control));
}

// Name and note of a hardware dialog, `cx` wide; the note is a note combo
// box. These dialogs do not write the name back, so it cannot be typed into.
std::vector<kvo::ui::ControlTemplate> NameAndNoteCombo(int cx) {
  // Both frames are cx wide and their fields cx - 14, which leaves 7 units on both sides: for cx =
  // 286 the fields are 272 wide and end at 286, inside a frame that ends at 293. The note frame
  // ends at 70, so the callers go on at 74.
  return {
      {IDC_STATIC, ControlKind::GroupBox, "&Navn", 7, 4, cx, 30},
      {ctl::Name, ControlKind::Edit, "", 14, 16, cx - 14, 12, style::ReadOnly},
      {IDC_STATIC, ControlKind::GroupBox, "N&ote", 7, 38, cx, 32},
      NoteComboTemplate(ctl::NoteText, 0, "noteNote.txt", 14, 50, cx - 14),
  };
}

// The base's controls these dialogs do not use.
void HiddenBaseControls(std::vector<kvo::ui::ControlTemplate>& to, bool withValueGroup) {
  // The module and modem dialogs pass true. The terminal dialogs don't use this function at all:
  // their value group and check box are visible, so they add just the hidden note themselves.
  if (withValueGroup)
    to.push_back({ctl::ValueGroup, ControlKind::GroupBox, "&Initial værdi", 7, 236, 60, 14, style::Hidden});
  to.push_back({ctl::KeepValue, ControlKind::CheckBox, "&Gem aktuel værdi", 7, 236, 60, 10, style::Hidden});
  // This is the plain note field under ctl::Note. The note the user sees in these dialogs is the
  // combo box ctl::NoteText, so the two ids must not be mixed up.
  to.push_back({ctl::Note, ControlKind::Edit, "", 7, 236, 60, 12, style::Hidden});
}

// `right` is the right edge of the pair, not its left corner. With 293, OK runs from 183 to 233
// and Cancel from 243 to 293, in line with the frames above.
void OkCancel(std::vector<kvo::ui::ControlTemplate>& to, int right, int y) {
  to.push_back({IDOK, ControlKind::PushButton, "OK", right - 110, y, 50, 14, style::Default});
  to.push_back({IDCANCEL, ControlKind::PushButton, "&Annuller", right - 50, y, 50, 14});
}

// Dialogs 228 and 229: the same controls, labels and tables.
DialogTemplate ModuleDialog(int id) {
  auto c = NameAndNoteCombo(286);
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Placering", 7, 74, 160, 50});
  // The number after the control id belongs to the kind of element and isn't unique across
  // dialogs: 3 goes with the data cable here but with the component type in the terminal dialogs.
  // The same id can thus stand for another number elsewhere, so check the dialog in question
  // before reusing one.
  Row(c, "&Lokalitet:", 14, 50, NoteComboTemplate(ctl::Location, 1, "noteModuleLocation.txt", 66, 86, 94));
  Row(c, "&Placering:", 14, 50, NoteComboTemplate(ctl::Placement, 2, "noteModulePlacement.txt", 66, 104, 94));
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Adresse", 173, 74, 120, 50});
  Row(c, "&Datalinie:", 180, 44, {ctl::ModuleAddress, ControlKind::ComboBox, "", 226, 86, 60, 120, style::DropDownList});
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Kabling", 7, 128, 286, 102});
  Row(c, "&Kabeltype:", 14, 90, NoteComboTemplate(ctl::CableType, 5, "noteCabeltype.txt", 106, 140, 180));
  Row(c, "&Nummer:", 14, 90, NoteComboTemplate(ctl::CableNumber, 7, "noteCabelnumber.txt", 106, 158, 180));
  // The three colour boxes offer the same table but have separate numbers, 3, 4 and 6. Their ids
  // must also be in the list that CModuleDlg hands to notes_, which fills and stores them.
  Row(c, "&Ledningsfarve DATA:", 14, 90, NoteComboTemplate(ctl::CableData, 3, "noteCabelcolour.txt", 106, 176, 180));
  Row(c, "&Ledningsfarve 0 Volt:", 14, 90, NoteComboTemplate(ctl::Cable0V, 4, "noteCabelcolour.txt", 106, 194, 180));
  Row(c, "&Ledningsfarve 24 Volt:", 14, 90, NoteComboTemplate(ctl::Cable24V, 6, "noteCabelcolour.txt", 106, 212, 180));
  HiddenBaseControls(c, true);
  OkCancel(c, 293, 236);
  return DialogTemplate(id, kCaption, 300, 256, std::move(c), 0, kFont, 8);
}

// The tables that differ between dialogs 238 and 239.
struct TerminalTables {
  // The tables are given by position in ServerResources, in this order: placement, component type,
  // terminal, cable type. All four are plain strings, so two in the wrong order would compile and
  // merely show the wrong choices.
  const char* placement;
  const char* componentType;
  const char* terminal;
  const char* cableType;
};

DialogTemplate TerminalDialog(int id, const TerminalTables& t) {
  auto c = NameAndNoteCombo(286);
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Placering", 7, 74, 140, 50});
  Row(c, "&Lokalitet:", 14, 44, NoteComboTemplate(ctl::Location, 1, "noteIOLocation.txt", 60, 86, 80));
  Row(c, "&Placering:", 14, 44, NoteComboTemplate(ctl::Placement, 2, t.placement, 60, 104, 80));
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Komponent", 153, 74, 140, 50});
  Row(c, "&Type:", 160, 40, NoteComboTemplate(ctl::ComponentType, 3, t.componentType, 202, 86, 84));
  Row(c, "&Terminal:", 160, 40, NoteComboTemplate(ctl::ComponentTerminal, 4, t.terminal, 202, 104, 84));
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Kabling", 7, 128, 286, 66});
  Row(c, "&Kabeltype:", 14, 90, NoteComboTemplate(ctl::CableType, 5, t.cableType, 106, 140, 180));
  Row(c, "&Nummer:", 14, 90, NoteComboTemplate(ctl::CableNumber, 7, "noteCabelnumber.txt", 106, 158, 180));
  Row(c, "&Ledningsfarve:", 14, 90, NoteComboTemplate(ctl::CableColour, 6, "noteCabelcolour.txt", 106, 176, 180));
  c.push_back({ctl::ValueGroup, ControlKind::GroupBox, "&Initial værdi", 7, 198, 140, 32});
  // The same id as in the dialogs for single values, because CTerminalDlg binds its value control
  // to ctl::StateValue.
  c.push_back({ctl::StateValue, ControlKind::ComboBox, "", 14, 211, 126, 80, style::DropDownList | style::Sorted});
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Ved strømsvigt", 153, 198, 140, 32});
  c.push_back({ctl::KeepValue, ControlKind::CheckBox, "&Gem aktuel værdi", 160, 213, 120, 10});
  c.push_back({ctl::Note, ControlKind::Edit, "", 7, 236, 60, 12, style::Hidden});
  OkCancel(c, 293, 236);
  return DialogTemplate(id, kCaption, 300, 256, std::move(c), 0, kFont, 8);
}

DialogTemplate ModemDialog() {
  auto c = NameAndNoteCombo(200);
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Placering", 7, 74, 200, 50});
  Row(c, "&Lokalitet:", 14, 50, NoteComboTemplate(ctl::Location, 1, "noteModuleLocation.txt", 66, 86, 134));
  Row(c, "&Placering:", 14, 50, NoteComboTemplate(ctl::Placement, 2, "noteModulePlacement.txt", 66, 104, 134));
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Kabling", 7, 128, 200, 102});
  Row(c, "&Ledningsfarve 0 Volt:", 14, 96, NoteComboTemplate(ctl::Cable0V, 4, "noteCabelcolour.txt", 112, 140, 88));
  Row(c, "&Ledningsfarve 24 Volt:", 14, 96, NoteComboTemplate(ctl::Cable24V, 6, "noteCabelcolour.txt", 112, 158, 88));
  Row(c, "&Ledningsfarve RS485 minus:", 14, 96,
      NoteComboTemplate(ctl::CableRS485Minus, 22, "noteCabelcolour.txt", 112, 176, 88));
  Row(c, "&Ledningsfarve RS485 plus:", 14, 96,
      NoteComboTemplate(ctl::CableRS485Plus, 23, "noteCabelcolour.txt", 112, 194, 88));
  // Hidden, since no data cable is offered for the modem, but CModemDlg still names ctl::CableData
  // in its list of notes, so the control has to exist under that id.
  c.push_back(NoteComboTemplate(ctl::CableData, 3, "noteCabelcolour.txt", 112, 212, 88, style::Hidden));
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Modem opsætning", 213, 4, 200, 144});
  const char* phones[] = {"&Telefonnummer 1:", "&Telefonnummer 2:", "&Telefonnummer 3:", "&Telefonnummer 4:"};
  // The ids count up from PhoneNumber1, and CModemDlg finds the boxes in the same way, so the four
  // ids must stay consecutive. The rows are 16 apart: k = 3 lands at y 64, and the access code
  // follows at 80.
  for (int k = 0; k < 4; ++k)
    Row(c, phones[k], 220, 100, {ctl::PhoneNumber1 + k, ControlKind::Edit, "", 322, 16 + 16 * k, 84, 12, 0, 20});
  Row(c, "&Adgangs kode:", 220, 100,
      {ctl::AccessCode, ControlKind::Edit, "", 322, 80, 84, 12, style::Number | style::Password, 4});
  Row(c, "&Opkalds pause [min]:", 220, 100, {ctl::DialPause, ControlKind::Edit, "", 322, 96, 84, 12, style::Number, 2});
  Row(c, "&Opkalds forsinkelse [sek]:", 220, 100,
      {ctl::DialDelay, ControlKind::Edit, "", 322, 112, 84, 12, style::Number, 2});
  Row(c, "&ID kode:", 220, 100, {ctl::IdCode, ControlKind::Edit, "", 322, 128, 84, 12, style::Number, 8});
  c.push_back({IDC_STATIC, ControlKind::GroupBox, "Funktion på Alarm flag", 213, 152, 200, 78});
  for (int k = 0; k < 8; ++k) {
    const std::string label = "Flag &" + std::to_string(k + 1) + ":";
    // Two columns of four: flags 1 to 4 on the left, 5 to 8 on the right. For k = 5 the label
    // "Flag &6:" starts at x 316, its box at 344, and the row is 164 + 16 * 1 = 180.
    const int x = k < 4 ? 220 : 316;
    // The eight boxes take the numbers 14 to 21 from one table, ending just below the 22 and 23 of
    // the RS485 cables. Their ids run on from AlarmFlag1, which CModemDlg relies on too.
    Row(c, label.c_str(), x, 26,
        {ctl::AlarmFlag1 + k, ControlKind::ComboBox, "", x + 28, 164 + 16 * (k % 4), 62, 80, style::DropDownList, 0,
         {std::to_string(14 + k), "rs485ModemFlag.def"}});
  }
  HiddenBaseControls(c, true);
  OkCancel(c, 413, 236);
  return DialogTemplate(dlg::Modem, "Modem opsætning", 420, 256, std::move(c), 0, kFont, 8);
}

}  // namespace

const kvo::ui::Resources& ServerResources() {
  // Built by the first call and kept until the program ends; later calls return the same object,
  // so the dialogs can share it. C++ guarantees that the initialiser runs once even if two threads
  // call at the same time. A new template must be added in here to be found by its id.
  static const kvo::ui::Resources resources = [] {
    kvo::ui::Resources r;
    r.AddDialog(Generic());
    r.AddDialog(Integer());
    r.AddDialog(Conditions());
    // The templates for two-state values and weekdays differ only in their id. What the combo box
    // lists is left to the value control bound to it.
    r.AddDialog(OneValue(dlg::Bool, StateCombo()));
    r.AddDialog(OneValue(dlg::WeekDay, StateCombo()));
    r.AddDialog(OneValue(dlg::Clock, {ctl::ClockValue, ControlKind::TimePicker, "", 14, 103, 96, 14,
                                      style::UpDownPicker | style::Right}));
    r.AddDialog(OneValue(dlg::Date, {ctl::DateValue, ControlKind::DatePicker, "", 14, 103, 96, 14,
                                     style::UpDownPicker | style::Right}));
    // The timer's picker has the same id and place as the clock's; only the template id tells the
    // two apart.
    r.AddDialog(OneValue(dlg::Timer, {ctl::ClockValue, ControlKind::TimePicker, "", 14, 103, 96, 14,
                                      style::UpDownPicker | style::Right}));
    r.AddDialog(ValueChoice(dlg::Constant, "Rediger konstant"));
    r.AddDialog(ValueChoice(dlg::RunValue, "Edit aktuel kørselsværdi for %P"));
    r.AddDialog(Enumeration());
    r.AddDialog(States());
    r.AddDialog(ModuleDialog(dlg::InputModule));
    r.AddDialog(ModuleDialog(dlg::OutputModule));
    r.AddDialog(TerminalDialog(dlg::InputTerminal, {"noteInputPlacement.txt", "noteInputComponenttype.txt",
                                                   "noteTerminal.txt", "noteInputCabeltype.txt"}));
    r.AddDialog(TerminalDialog(dlg::OutputTerminal, {"noteOutputPlacement.txt", "noteOutputComponenttype.txt",
                                                    "noteTerminalOutput.txt", "noteOutputCabeltype.txt"}));
    r.AddDialog(ModemDialog());
    return r;
  }();
  return resources;
}

}  // namespace kvo::server
