#pragma once
// Controls, as a dialog template names them and as code reaches them by id.
// Every text crossing this API is Windows-1252; item data is a pointer-sized
// integer (the trees hold element pointers in it).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/sys/Clock.h"
#include "kvo/ui/Types.h"
#include "kvo/ui/Window.h"

namespace kvo::ui {

class ImageList;

enum class ControlKind {
  Static,       // text (or a picture)
  GroupBox,
  Edit,
  CheckBox,
  RadioButton,
  PushButton,
  ComboBox,     // style DropDown (default), DropDownList or Simple
  ListBox,
  ListView,     // report view with columns
  TreeView,
  DatePicker,
  TimePicker,
  HotKey,
  Progress,
  Animation,
  UpDown,
  SizeGrip,
};

// Style bits of a control in a template. Only the bits a kind knows count.
namespace style {
inline constexpr std::uint32_t Hidden = 1u << 0;
inline constexpr std::uint32_t Disabled = 1u << 1;
inline constexpr std::uint32_t Group = 1u << 2;        // starts a group (radio buttons)
inline constexpr std::uint32_t ReadOnly = 1u << 4;     // edit
inline constexpr std::uint32_t MultiLine = 1u << 5;    // edit
inline constexpr std::uint32_t Password = 1u << 6;     // edit
inline constexpr std::uint32_t Number = 1u << 7;       // edit: digits only
inline constexpr std::uint32_t Sorted = 1u << 8;       // combo, list box
inline constexpr std::uint32_t DropDownList = 1u << 9; // combo without an edit field
inline constexpr std::uint32_t Simple = 1u << 10;      // combo with its list always shown
inline constexpr std::uint32_t MultiSel = 1u << 11;    // list box
inline constexpr std::uint32_t Default = 1u << 12;     // push button: Enter clicks it
inline constexpr std::uint32_t ThreeState = 1u << 13;  // check box
inline constexpr std::uint32_t Right = 1u << 14;       // text aligned right
inline constexpr std::uint32_t Center = 1u << 15;      // text centred
inline constexpr std::uint32_t UpDownPicker = 1u << 16;// picker with spin buttons, no calendar
inline constexpr std::uint32_t NoHeader = 1u << 17;    // list view without column headers
inline constexpr std::uint32_t Lines = 1u << 18;       // tree: lines and buttons
inline constexpr std::uint32_t AutoBuddy = 1u << 19;   // up-down: the control before it is its buddy
inline constexpr std::uint32_t SetBuddyInt = 1u << 20; // up-down: shows its number in the buddy
inline constexpr std::uint32_t ArrowKeys = 1u << 21;   // up-down: arrow keys in the buddy step it
inline constexpr std::uint32_t AutoPlay = 1u << 22;    // animation plays when opened
inline constexpr std::uint32_t Border = 1u << 23;      // static with a sunken frame
inline constexpr std::uint32_t Notify = 1u << 24;      // static: a click sends BN_CLICKED
inline constexpr std::uint32_t Raised = 1u << 25;      // static with a raised frame (a panel)
}  // namespace style

// One control of a dialog template; geometry in dialog units. Texts in
// templates are written in UTF-8 (the source files' encoding).
struct ControlTemplate {
  ControlTemplate(int id_ = IDC_STATIC, ControlKind kind_ = ControlKind::Static, std::string text_ = {}, int x_ = 0,
                  int y_ = 0, int cx_ = 0, int cy_ = 0, std::uint32_t style_ = 0, int maxLength_ = 0,
                  std::vector<std::string> items_ = {})
      : id(id_), kind(kind_), text(std::move(text_)), x(x_), y(y_), cx(cx_), cy(cy_), style(style_),
        maxLength(maxLength_), items(std::move(items_)) {}
  int id = IDC_STATIC;
  ControlKind kind = ControlKind::Static;
  std::string text;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t style = 0;
  int maxLength = 0;                // edit: 0 = no limit
  std::vector<std::string> items;   // combo and list box: initial entries
};

class Control : public Window {
 public:
  ~Control() override;
  int id() const { return id_; }
  ControlKind kind() const { return kind_; }
  Window* owner() const { return owner_; }
  void SetWindowText(std::string_view ansi) override;
  std::string GetWindowText() const override;
  // The tip shown while the mouse rests on the control (empty: none).
  void SetToolTip(std::string_view ansi);
  // Font of the control; an empty name keeps the family.
  void SetFont(std::string_view family, int points, bool bold = false);

  // Creates a control as a child of `owner`, at `pixels` in its client area;
  // its notifications go to `owner`. Dialogs create theirs from templates.
  static std::unique_ptr<Control> Create(Window& owner, const ControlTemplate& t, const Rect& pixels);

 protected:
  Control(Window& owner, int id, ControlKind kind);
  // Sends a command notification (BN_CLICKED, EN_CHANGE, ...) to the owner,
  // unless the change came from code and Windows would stay silent.
  void NotifyCommand(int code);
  void NotifyOwner(Notify& n);
  // Changes made by code set this, so the Qt signals they cause stay quiet.
  bool quiet_ = false;
  friend struct QuietScope;
  friend struct ControlFactory;

 private:
  Window* owner_;
  int id_;
  ControlKind kind_;
};

// Static text, group box, push button, check box and radio button.
class Button : public Control {
 public:
  using Control::Control;
  int GetCheck() const;             // BST_*
  void SetCheck(int state);         // no notification
  // A click as the user makes it: toggles a check box, checks a radio
  // button, then notifies BN_CLICKED.
  void Click();
};

class Static : public Control {
 public:
  using Control::Control;
  // Shows a picture (PNG or other image file) instead of text, stretched to
  // the control or at its own size.
  bool SetPicture(const std::string& imagePath, bool stretch = false);
  void SetTextColor(COLORREF c);
};

class Edit : public Control {
 public:
  using Control::Control;
  void SetLimitText(int maxChars);
  void SetReadOnly(bool readOnly);
  bool IsReadOnly() const;
  // Selects characters [start, end); end -1 means to the end.
  void SetSel(int start, int end);
};

// Shared by combo boxes and list boxes: entries with item data.
class ListControl : public Control {
 public:
  using Control::Control;
  ~ListControl() override;
  // Appends (or, when sorted, inserts at the sorted place); the index.
  int AddString(std::string_view ansi);
  // Inserts at index (-1 appends); the index.
  int InsertString(int index, std::string_view ansi);
  int DeleteString(int index);      // remaining count, or CB_ERR
  void ResetContent();
  int GetCount() const;
  std::string GetItemText(int index) const;
  bool SetItemData(int index, std::intptr_t data);
  std::intptr_t GetItemData(int index) const;   // CB_ERR when out of range
  // The entry equal to text without regard to case, searching after
  // `startAfter` (-1: from the start) and wrapping; CB_ERR when none.
  int FindStringExact(int startAfter, std::string_view ansi) const;
  // Single selection: the selected index or CB_ERR; SetCurSel(-1) clears.
  int GetCurSel() const;
  bool SetCurSel(int index);        // no notification
  // As the user selects: selects and notifies CBN_SELCHANGE/LBN_SELCHANGE.
  void SelectByUser(int index);

  struct Impl;
 protected:
  std::unique_ptr<Impl> list_;
  friend class Control;
  friend struct ControlFactory;
};

class ComboBox : public ListControl {
 public:
  using ListControl::ListControl;
  // The edit field of a drop-down or simple combo is the control's text
  // (GetWindowText/SetWindowText).
  // As the user types: sets the edit text and notifies CBN_EDITCHANGE.
  void TypeText(std::string_view ansi);
};

class ListBox : public ListControl {
 public:
  using ListControl::ListControl;
  // Multiple selection.
  bool GetSel(int index) const;
  bool SetSel(int index, bool selected);
  std::vector<int> GetSelItems() const;
  // The row shown at the top.
  void SetTopIndex(int index);
};

class ListView : public Control {
 public:
  using Control::Control;
  int InsertColumn(int column, std::string_view heading, int format = LVCFMT_LEFT, int width = 100);
  int GetColumnCount() const;
  int GetColumnWidth(int column) const;
  // Inserts a row (index past the end appends); the row's index.
  int InsertItem(int index, std::string_view text, int image = -1);
  bool SetItemText(int index, int column, std::string_view text);
  std::string GetItemText(int index, int column) const;
  bool SetItemData(int index, std::intptr_t data);
  std::intptr_t GetItemData(int index) const;
  bool DeleteItem(int index);
  void DeleteAllItems();
  int GetItemCount() const;
  // Selects and focuses one row (-1 clears); notifies LVN_ITEMCHANGED.
  void SelectItem(int index);
  int GetSelectedItem() const;       // -1 when none
  void EnsureVisible(int index);
  // The images of rows; the list keeps a pointer (the list outlives it).
  void SetImageList(const ImageList* images);
};

class TreeView : public Control {
 public:
  using Control::Control;
  // Inserts an item under parent (nullptr: the root level) after `after`
  // (TVI_FIRST(), which is nullptr: first; TVI_LAST(): last).
  HTREEITEM InsertItem(std::string_view text, int image, int selectedImage, HTREEITEM parent,
                       HTREEITEM after);
  static HTREEITEM TVI_FIRST() { return nullptr; }
  static HTREEITEM TVI_LAST();
  bool DeleteItem(HTREEITEM item);   // with its children
  void DeleteAllItems();
  int GetCount() const;

  HTREEITEM GetRootItem() const;
  HTREEITEM GetChildItem(HTREEITEM item) const;
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
  HTREEITEM GetParentItem(HTREEITEM item) const;
  bool ItemHasChildren(HTREEITEM item) const;

  std::string GetItemText(HTREEITEM item) const;
  bool SetItemText(HTREEITEM item, std::string_view text);
  bool SetItemImage(HTREEITEM item, int image, int selectedImage);
  bool GetItemImage(HTREEITEM item, int* image, int* selectedImage) const;
  bool SetItemData(HTREEITEM item, std::intptr_t data);
  std::intptr_t GetItemData(HTREEITEM item) const;
  // Overlay 1..15 of the image list (0: none).
  bool SetItemOverlay(HTREEITEM item, int overlay);
  int GetItemOverlay(HTREEITEM item) const;
  bool SetItemBold(HTREEITEM item, bool bold);
  bool IsItemBold(HTREEITEM item) const;

  bool Expand(HTREEITEM item, unsigned code);   // TVE_*
  bool IsExpanded(HTREEITEM item) const;
  // Selects (nullptr: no selection); TVN_SELCHANGING may refuse, then
  // TVN_SELCHANGED follows. False when refused.
  bool SelectItem(HTREEITEM item);
  HTREEITEM GetSelectedItem() const;
  void EnsureVisible(HTREEITEM item);

  // Client coordinates of the item area. With textOnly, the label only.
  Rect GetItemRect(HTREEITEM item, bool textOnly) const;
  // The item at a client point and where on it (TVHT_*).
  HTREEITEM HitTest(Point p, unsigned* flags) const;

  void SetImageList(const ImageList* images);
  // Whether a double click expands or collapses (the default) or only
  // notifies NM_DBLCLK.
  void SetExpandOnDoubleClick(bool expand);
  void SetColors(COLORREF background, COLORREF text);
};

class DateTimePicker : public Control {
 public:
  using Control::Control;
  // Windows picker format: d dd M MM MMM MMMM yy yyyy H HH h hh m mm s ss,
  // tt, quoted 'literals', and X: the milliseconds field (three digits).
  void SetFormat(std::string_view format);
  kvo::sys::LocalTime GetTime() const;
  // No notification; a date or time that does not exist changes nothing.
  void SetTime(const kvo::sys::LocalTime& t);
  // Keys in the milliseconds field, and the spin buttons while it has the
  // focus (as VK_UP / VK_DOWN), go to this hook first; true consumes them.
  void SetFieldKeyHook(std::function<bool(unsigned vk)> hook);
  // Whether the milliseconds field has the focus.
  bool InMillisecondField() const;
  // Puts the focus on a field, counted from 0 in the format's order.
  void SelectField(int index);
  // As the user types a key into the picker (for tests and scripted input).
  void PressKey(unsigned vk);
};

class HotKeyCtrl : public Control {
 public:
  using Control::Control;
  // Low byte the virtual key, high byte HOTKEYF_* modifiers.
  unsigned GetHotKey() const;
  void SetHotKey(unsigned vk, unsigned modifiers);
  // Combinations (HKCOMB_*) that are not allowed, and the modifiers that
  // replace them.
  void SetRules(unsigned invalidCombinations, unsigned replacementModifiers);
  // As the user presses a key with modifiers (HOTKEYF_*): the rules apply.
  void PressKey(unsigned vk, unsigned modifiers);
};

class ProgressBar : public Control {
 public:
  using Control::Control;
  void SetRange(int lower, int upper);
  void SetPos(int pos);
  int GetPos() const;
};

class Animation : public Control {
 public:
  using Control::Control;
  // Opens an animated picture (GIF); plays at once with AutoPlay.
  bool Open(const std::string& path);
  void Play();
  void Stop();
  void Close();
  bool IsPlaying() const;
};

class UpDown : public Control {
 public:
  using Control::Control;
  ~UpDown() override;
  void SetRange(int lower, int upper);
  void GetRange(int* lower, int* upper) const;
  // With a buddy showing the number, the position is read from it.
  int GetPos() const;
  void SetPos(int pos);
  void SetBuddy(Control* buddy);
  Control* GetBuddy() const { return buddy_; }
  // As the user clicks an arrow (+1 up, -1 down): UDN_DELTAPOS may refuse.
  void Step(int delta);
 private:
  Control* buddy_ = nullptr;
  int lower_ = 0, upper_ = 100, pos_ = 0;
  friend class Control;
};

}  // namespace kvo::ui
