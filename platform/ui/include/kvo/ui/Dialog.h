#pragma once
// Dialogs from templates. A template is data, as in a resource file: id,
// caption, size and controls in dialog units, which convert to pixels from
// the dialog font the way Windows converts them (horizontal: average
// character width / 4; vertical: character height / 8).
//
// A dialog's life: DoModal (or Create for a modeless one) builds the window
// and its controls, runs OnInitDialog, and then waits for a button. IDOK
// runs OnOK and IDCANCEL (also Escape and the close box) runs OnCancel;
// their defaults end the dialog with that id. Other buttons reach
// OnCommand. After DoModal returns the controls are gone: copy values out
// in OnOK.
//
// A dialog states what its controls do as a table of rows {control id,
// notification code, handler} (SetCommands, SetNotifications); the base
// OnCommand and OnNotify run the row that matches, so a dialog overrides
// neither for its own controls.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/ui/Controls.h"
#include "kvo/ui/Window.h"

namespace kvo::ui {

namespace dialog_style {
inline constexpr std::uint32_t Resizable = 1u << 0;   // a sizing frame
inline constexpr std::uint32_t ToolWindow = 1u << 1;  // a small caption
inline constexpr std::uint32_t MinMaxBox = 1u << 2;
inline constexpr std::uint32_t Hidden = 1u << 3;      // a modeless dialog created hidden
inline constexpr std::uint32_t Pixels = 1u << 4;      // geometry in pixels, not dialog units
inline constexpr std::uint32_t Child = 1u << 5;       // a pane inside its parent (a frame's client)
}  // namespace dialog_style

struct DialogTemplate {
  DialogTemplate(int id_ = 0, std::string caption_ = {}, int cx_ = 0, int cy_ = 0,
                 std::vector<ControlTemplate> controls_ = {}, std::uint32_t style_ = 0,
                 std::string fontName_ = "MS Shell Dlg", int fontSize_ = 8)
      : id(id_), caption(std::move(caption_)), cx(cx_), cy(cy_), controls(std::move(controls_)), style(style_),
        fontName(std::move(fontName_)), fontSize(fontSize_) {}
  int id = 0;
  std::string caption;                   // UTF-8 in the source
  int cx = 0, cy = 0;                    // dialog units
  std::vector<ControlTemplate> controls;
  std::uint32_t style = 0;               // dialog_style
  std::string fontName = "MS Shell Dlg";
  int fontSize = 8;                      // points
};

// A row's code that matches every notification of its control.
inline constexpr int AnyNotification = INT_MIN;

// What a control's command (BN_CLICKED, EN_CHANGE, LBN_SELCHANGE, ...) runs.
struct CommandRow {
  int id = 0;
  int code = BN_CLICKED;  // or AnyNotification
  std::function<void()> handler;
};

// What a control's notification (TVN_*, LVN_*, NM_*, ...) runs; the handler
// may fill the notification's answer fields.
struct NotifyRow {
  int id = 0;
  int code = 0;  // or AnyNotification
  std::function<void(Notify&)> handler;
};

class Resources;

class Dialog : public Window {
 public:
  explicit Dialog(const DialogTemplate& t, Window* parent = nullptr);
  // The template of that id in a deliverable's resources; without one the
  // dialog cannot run (DoModal gives -1).
  Dialog(const Resources& resources, int templateId, Window* parent = nullptr);
  ~Dialog() override;

  int templateId() const;

  // Runs the dialog modally: the id of the button that ended it, or -1 when
  // it could not run (no template; in a run without a person, no modal
  // driver installed; see ModalDriver.h).
  int DoModal();
  // Creates the dialog modeless and shows it (unless the template says
  // hidden); false when it could not be built. A Child dialog is a pane of
  // its parent's window (place its widget, e.g. as a frame's client).
  bool Create();
  // Ends the dialog with a result: a modal dialog returns it from DoModal,
  // a modeless one is hidden.
  void EndDialog(int result);
  bool IsEnded() const;
  int GetResult() const;
  // Destroys a modeless dialog's window and controls.
  void DestroyWindow();

  // ---- controls by id ----
  Control* item(int id) const;
  template <class T>
  T* item(int id) const { return dynamic_cast<T*>(item(id)); }
  std::vector<Control*> controls() const;

  std::string GetItemText(int id) const;
  void SetItemText(int id, std::string_view ansi);
  // The number in a control's text: blanks, an optional sign, digits,
  // blanks; ok is false (and the result 0) for anything else.
  int GetItemInt(int id, bool* ok = nullptr) const;
  void SetItemInt(int id, int value);
  int IsChecked(int id) const;                       // BST_*
  void SetCheck(int id, int state);
  // Checks `check` and clears the other radio buttons first..last.
  void CheckRadioButton(int first, int last, int check);
  int GetCheckedRadioButton(int first, int last) const;   // 0 when none
  void EnableItem(int id, bool enable);
  void ShowItem(int id, bool show);
  // A user's click on a button: what a click on the screen would do.
  void Click(int id);

  // Dialog units to pixels for this dialog's font.
  Rect MapDialogRect(const Rect& dialogUnits) const;

  // Resizable dialogs: a control follows the size of the dialog per
  // direction. 0 stays; 1 its far edge moves (it stretches); 2 both edges
  // move (it moves); 3 it keeps its relative position (near edge at
  // new size * r / (r + 1), r = near / (size - near) when anchored).
  void Anchor(int id, int horizontal, int vertical);
  // The dialog cannot be made smaller than it opened; in a direction that
  // may not grow it cannot be made larger either.
  void SetGrowable(bool horizontally, bool vertically);

  // ---- overridables ----
  // After the controls exist; the default returns true.
  virtual bool OnInitDialog();
  // The default ends the dialog with IDOK / IDCANCEL.
  virtual void OnOK();
  virtual void OnCancel();
  // The default runs the first matching row of the command table, else
  // routes IDOK and IDCANCEL clicks to OnOK and OnCancel.
  bool OnCommand(int id, int code) override;
  // The default runs the first matching row of the notification table.
  void OnNotify(Notify& n) override;
  // Called when the window goes away (modal end or DestroyWindow).
  virtual void OnDestroy();
  // F1 in the dialog, the user asking for help; true when handled. The
  // default does nothing and returns false.
  virtual bool OnHelp();
  void OnSize(int cx, int cy) override;

  struct DialogImpl;

 protected:
  // Declares what the dialog's controls do (usually in the constructor).
  // Rows added by a later call are tried before earlier ones, so a derived
  // dialog's rows take precedence over its base's.
  void SetCommands(std::vector<CommandRow> rows);
  void SetNotifications(std::vector<NotifyRow> rows);

 private:
  bool Build();
  std::unique_ptr<DialogImpl> d_;
};

}  // namespace kvo::ui
