/*
 * Drives dialogs built from in-memory templates through a ScriptedDriver, and checks what the
 * dialog code reports together with the state of the Qt widgets behind it. In the modal tests a
 * script is queued on the driver first; DoModal then runs it against the live dialog, and the id
 * it returns acts as the button that closes the dialog. Other tests call Create and send clicks,
 * key events or resizes directly, reading the outcome from a recorded event list or from widget
 * geometry. A driver is never passed to a dialog, so it has to exist before DoModal is called.
 * Values needed after a modal run are copied out of the controls in OnOK, because the controls no
 * longer exist once DoModal has returned.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialog>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "UiTest.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/Resources.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/MessageBox.h"
#include "kvo/ui/ModalDriver.h"

using namespace kvo::ui;
using kvo::ui::test::RecordingDialog;

namespace {

using K = ControlKind;

// Every control kind at its place, as a property dialog lays them out.
DialogTemplate AllControls() {
  // Coordinates are dialog units: x, y, width, height. The up-down 224 directly follows edit 223
  // because AutoBuddy pairs it with the control before it; moving either row would break the
  // pairing. The labels share IDC_STATIC since nothing looks them up, while static 245 has its own
  // id because its text is read back.
  return {500,
          "Rediger %P egenskaber",
          320,
          232,
          {
              {IDC_STATIC, K::GroupBox, "&Navn", 7, 4, 150, 30},
              {213, K::Edit, "", 14, 16, 136, 12},
              {IDC_STATIC, K::GroupBox, "Indstillinger", 7, 38, 150, 64},
              {216, K::CheckBox, "&Gem aktuel værdi", 14, 50, 130, 10},
              {221, K::RadioButton, "&Hurtig", 14, 64, 60, 10, style::Group},
              {222, K::RadioButton, "&Langsom", 80, 64, 60, 10},
              {IDC_STATIC, K::Static, "&Antal:", 14, 84, 34, 8},
              {223, K::Edit, "0", 50, 82, 40, 12, style::Number},
              {224, K::UpDown, "", 90, 82, 10, 12, style::AutoBuddy | style::SetBuddyInt | style::ArrowKeys},
              {IDC_STATIC, K::Static, "&Type:", 7, 110, 40, 8},
              {230, K::ComboBox, "", 50, 108, 107, 60, style::DropDownList},
              {IDC_STATIC, K::Static, "&Kategori:", 7, 126, 40, 8},
              {231, K::ComboBox, "", 50, 124, 107, 60, style::Sorted, 0, {"Lys", "Alarm"}},
              {232, K::ListBox, "", 7, 142, 150, 40, style::Sorted},
              {IDC_STATIC, K::Static, "&Tid:", 7, 190, 30, 8},
              {233, K::TimePicker, "", 50, 188, 70, 12, style::Right},
              {IDC_STATIC, K::Static, "&Dato:", 7, 206, 30, 8},
              {234, K::DatePicker, "", 50, 204, 70, 12, style::UpDownPicker},
              {240, K::ListView, "", 165, 7, 148, 58},
              {241, K::TreeView, "", 165, 70, 148, 62},
              {IDC_STATIC, K::Static, "&Genvej:", 165, 140, 36, 8},
              {242, K::HotKey, "", 205, 138, 108, 12},
              {243, K::Progress, "", 165, 156, 148, 10},
              {244, K::Animation, "", 165, 172, 16, 16, style::AutoPlay},
              {245, K::Static, "Værdi: 40", 190, 176, 120, 8},
              {IDOK, K::PushButton, "OK", 199, 210, 50, 14, style::Default},
              {IDCANCEL, K::PushButton, "&Annuller", 255, 210, 50, 14},
              {246, K::SizeGrip, "", 310, 222, 10, 10},
          },
          dialog_style::Resizable};
}

// Four 16 x 16 squares in a strip.
std::vector<unsigned char> Strip() {
  // White is both the margin and the mask colour later given to AddStrip, so only the coloured
  // squares remain visible. Square i starts 2 pixels into its 16-pixel cell: for i = 1 it covers x
  // 18 to 29 of the cell 16 to 31.
  QImage img(64, 16, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  const QColor colors[] = {Qt::darkBlue, Qt::darkGreen, Qt::darkRed, Qt::darkYellow};
  for (int i = 0; i < 4; ++i) p.fillRect(i * 16 + 2, 2, 12, 12, colors[i]);
  // Painting is ended before the image is encoded, so the painter no longer holds the image when
  // save reads it.
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return {bytes.begin(), bytes.end()};
}

// Results that outlive the window. The starting values differ from what a successful run stores:
// -1 is no check state, radio id or count, and treeData 0 is neither of the tree's 17 and 18, so a
// field OnOK missed shows up in the comparison.
struct Values {
  bool okRan = false, cancelRan = false;
  std::string name;
  int check = -1, radio = -1, count = -1;
  std::intptr_t typeData = -1;
  std::string category, listEntry, row;
  std::intptr_t treeData = 0;
  kvo::sys::LocalTime time, date;
  unsigned hotKey = 0;
};

// Fills the controls in OnInitDialog and copies their state into v in OnOK. The image list is a
// member because the list view and the tree view are both given its address, so it has to live as
// long as they use it.
class AllControlsDialog : public Dialog {
 public:
  explicit AllControlsDialog(const std::filesystem::path& gif) : Dialog(AllControls()), gif_(gif) {
    auto strip = Strip();
    images_.AddStrip(strip, RGB(255, 255, 255));
  }
  Values v;

  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    // The caption is read back from the window, so the template's own text is what gets changed.
    // In "Rediger %P egenskaber" the marker is found at index 8 and its two characters become
    // "Lampe". Without a marker, find would yield npos and replace would throw.
    std::string caption = GetWindowText();
    caption.replace(caption.find("%P"), 2, "Lampe");
    SetWindowText(caption);
    auto* type = item<ComboBox>(230);
    // The data is attached through the index AddString returns, so it stays with its text wherever
    // the entry lands.
    type->SetItemData(type->AddString("To-trins"), 2);
    type->SetItemData(type->AddString("Tre-trins"), 3);
    auto* list = item<ListBox>(232);
    // Added out of order on purpose: the list has the Sorted style, so an entry's index need not
    // match the order of insertion and Fill looks entries up by text.
    for (const char* s : {"gamma", "Alfa", "beta"}) list->AddString(s);
    item<UpDown>(224)->SetRange(0, 10);
    // Starts on 221 so that the later click on 222 has to move the choice rather than make the
    // first one.
    CheckRadioButton(221, 222, 221);
    auto* lv = item<ListView>(240);
    lv->SetImageList(&images_);
    lv->InsertColumn(0, "H\xE6ndelse", LVCFMT_LEFT, 130);
    lv->InsertColumn(1, "Tidspunkt", LVCFMT_LEFT, 90);
    // Row i gets image i and its own time in column 1; for i = 1 that is "Lampe 2" and "12:01:00",
    // the pair the OK run selects and reads back.
    for (int i = 0; i < 3; ++i) {
      int row = lv->InsertItem(i, "Lampe " + std::to_string(i + 1), i);
      lv->SetItemText(row, 1, "12:0" + std::to_string(i) + ":00");
    }
    auto* tree = item<TreeView>(241);
    tree->SetImageList(&images_);
    HTREEITEM root = tree->InsertItem("Installation", 0, 0, nullptr, TreeView::TVI_LAST());
    tree->SetItemBold(root, true);
    HTREEITEM in = tree->InsertItem("Indgang 1", 1, 1, root, TreeView::TVI_LAST());
    HTREEITEM out = tree->InsertItem("Udgang 1", 2, 2, root, TreeView::TVI_LAST());
    // Distinct numbers on the two children let the test tell which one was selected; the root gets
    // none.
    tree->SetItemData(in, 17);
    tree->SetItemData(out, 18);
    tree->Expand(root, TVE_EXPAND);
    // The quoted parts are literal separators. The X field shows the milliseconds, so 10:17:36
    // with 789 ms reads "10:17:36,789".
    item<DateTimePicker>(233)->SetFormat("HH':'mm':'ss','X");
    item<ProgressBar>(243)->SetPos(40);
    item<Animation>(244)->Open(gif_.string());
    return true;
  }
  // Everything is read before the base call, which ends the dialog. The copies in v are what the
  // test compares afterwards.
  void OnOK() override {
    v.okRan = true;
    v.name = GetItemText(213);
    v.check = IsChecked(216);
    v.radio = GetCheckedRadioButton(221, 222);
    v.count = item<UpDown>(224)->GetPos();
    auto* type = item<ComboBox>(230);
    // Reads the number attached to the selected entry, not its text or position: "Tre-trins" gives
    // 3.
    v.typeData = type->GetItemData(type->GetCurSel());
    v.category = GetItemText(231);
    auto* list = item<ListBox>(232);
    v.listEntry = list->GetItemText(list->GetCurSel());
    auto* lv = item<ListView>(240);
    // Column 1 of the selected row, so selecting row 1 yields its time and not its name.
    v.row = lv->GetItemText(lv->GetSelectedItem(), 1);
    auto* tree = item<TreeView>(241);
    v.treeData = tree->GetItemData(tree->GetSelectedItem());
    v.time = item<DateTimePicker>(233)->GetTime();
    v.date = item<DateTimePicker>(234)->GetTime();
    v.hotKey = item<HotKeyCtrl>(242)->GetHotKey();
    Dialog::OnOK();
  }
  // Records only that it ran. The other fields keep their starting values, which is why the test
  // skips them after a cancel.
  void OnCancel() override {
    v.cancelRan = true;
    Dialog::OnCancel();
  }

 private:
  std::filesystem::path gif_;
  ImageList images_;
};

// What a person does in the dialog, by control id.
void Fill(Dialog& d) {
  // The literal is split because a hex escape takes in every hex digit that follows; unsplit, the
  // b and e of "ble" would become part of the escape.
  d.SetItemText(213, "Lampe \xE6" "ble");
  d.Click(216);
  d.Click(222);
  // Edit 223 starts at "0" and is never typed into; two steps on its up-down bring both to 2,
  // within the range 0 to 10.
  auto* count = d.item<UpDown>(224);
  count->Step(1);
  count->Step(1);
  auto* type = d.item<ComboBox>(230);
  // The search text differs in case from the entry "Tre-trins", so the lookup must ignore case; -1
  // starts it at the top. The same holds for "BETA" below.
  type->SelectByUser(type->FindStringExact(-1, "TRE-TRINS"));
  // This combo box is not a drop-down list, so it accepts text that is in neither of its two
  // entries.
  d.item<ComboBox>(231)->TypeText("Ny kategori");
  auto* list = d.item<ListBox>(232);
  list->SelectByUser(list->FindStringExact(-1, "BETA"));
  d.item<ListView>(240)->SelectItem(1);
  auto* tree = d.item<TreeView>(241);
  // Walks from the root "Installation" to its first child "Indgang 1" and on to the sibling
  // "Udgang 1", whose data is 18.
  tree->SelectItem(tree->GetNextSiblingItem(tree->GetChildItem(tree->GetRootItem())));
  d.item<DateTimePicker>(233)->SetTime({2000, 1, 1, 10, 17, 36, 789});
  d.item<DateTimePicker>(234)->SetTime({2026, 3, 15, 0, 0, 0, 0});
  d.item<HotKeyCtrl>(242)->PressKey(VK_F5, HOTKEYF_CONTROL | HOTKEYF_SHIFT);
}

// Runs the same script twice, closing once with OK and once with Cancel. Each round has a fresh
// driver and dialog, so nothing carries over between them.
TEST(UiDialog, AllControlsAreBuiltAtTheirDialogUnitsAndDrivenById) {
  kvo::testing::TempDir tmp;
  const auto gif = tmp / "anim.gif";
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before the dialog opens it. The directory object is declared outside the loop
  // and outlives both rounds.
  std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(test::kAnimation), sizeof test::kAnimation);

  struct Case {
    int button;
    bool okRuns;
  };
  for (const Case& c : {Case{IDOK, true}, Case{IDCANCEL, false}}) {
    SCOPED_TRACE(c.button);
    ScriptedDriver driver;
    driver.Dialog(500, [&](Dialog& d) {
      // Geometry: the client area and each control at the template's dialog
      // units, converted from the dialog font.
      Rect unit = d.MapDialogRect({0, 0, 4, 8});
      // Four by eight dialog units equal one average character width by one character height, so
      // this rectangle measures the font itself. The limits are ranges because the font may differ
      // between machines.
      EXPECT_GE(unit.Width(), 4);
      EXPECT_LE(unit.Width(), 10);
      EXPECT_GE(unit.Height(), 10);
      EXPECT_LE(unit.Height(), 22);
      Rect client = d.MapDialogRect({0, 0, 320, 232});
      EXPECT_EQ(d.GetClientRect(), (Rect{0, 0, client.Width(), client.Height()}));
      Rect edit = d.MapDialogRect({14, 16, 14 + 136, 16 + 12});
      QRect g = d.item(213)->widget()->geometry();
      // QRect's right and bottom name the last pixel inside, while Rect's lie one past it, hence
      // the + 1: left 10 with width 5 has right() 14 but Rect right 15.
      EXPECT_EQ((Rect{g.left(), g.top(), g.right() + 1, g.bottom() + 1}), edit);
      Rect tree = d.MapDialogRect({165, 70, 165 + 148, 70 + 62});
      EXPECT_EQ(d.item(241)->widget()->x(), tree.left);
      EXPECT_EQ(d.item(241)->widget()->width(), tree.Width());
      EXPECT_EQ(d.GetWindowText(), "Rediger Lampe egenskaber");
      // Text comes back in a single-byte encoding where æ is the byte E6, and the ampersand that
      // marks the shortcut key is kept.
      EXPECT_EQ(d.GetItemText(216), "&Gem aktuel v\xE6rdi");
      EXPECT_EQ(d.GetItemText(245), "V\xE6rdi: 40");
      EXPECT_TRUE(d.item<Animation>(244)->IsPlaying());
      EXPECT_EQ(d.item<ProgressBar>(243)->GetPos(), 40);

      Fill(d);
      // Read from the edit although Fill touched only the up-down, which shows that SetBuddyInt
      // wrote the number into its partner.
      EXPECT_EQ(d.GetItemText(223), "2");
      EXPECT_EQ(d.GetItemText(233), "10:17:36,789");
      EXPECT_EQ(d.GetItemText(242), "Ctrl + Shift + F5");
      // One picture of the filled dialog is enough, so only the OK round takes it. The size limit
      // rejects an empty or nearly empty file.
      if (c.button == IDOK) {
        std::string png = std::string(KVO_UI_SHOT_DIR) + "/all-controls.png";
        EXPECT_TRUE(d.SaveScreenshot(png));
        EXPECT_GT(std::filesystem::file_size(png), 1000u);
      }
      // The returned id closes the dialog as if that button had been pressed, which is how OnOK or
      // OnCancel comes to run.
      return c.button;
    });
    AllControlsDialog dlg(gif);
    EXPECT_EQ(dlg.DoModal(), c.button);
    // No errors and nothing pending together mean that the script was used up exactly, with no
    // unexpected window and no step left over.
    EXPECT_TRUE(driver.errors().empty());
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_EQ(dlg.v.okRan, c.okRuns);
    EXPECT_EQ(dlg.v.cancelRan, !c.okRuns);
    // The window and its controls are gone once DoModal returns.
    EXPECT_EQ(dlg.widget(), nullptr);
    EXPECT_EQ(dlg.item(213), nullptr);
    // OnCancel copies no control values, so the comparisons below apply to the OK round alone.
    if (!c.okRuns) continue;
    EXPECT_EQ(dlg.v.name, "Lampe \xE6" "ble");
    EXPECT_EQ(dlg.v.check, BST_CHECKED);
    EXPECT_EQ(dlg.v.radio, 222);
    EXPECT_EQ(dlg.v.count, 2);
    EXPECT_EQ(dlg.v.typeData, 3);
    EXPECT_EQ(dlg.v.category, "Ny kategori");
    EXPECT_EQ(dlg.v.listEntry, "beta");
    EXPECT_EQ(dlg.v.row, "12:01:00");
    EXPECT_EQ(dlg.v.treeData, 18);
    EXPECT_EQ(dlg.v.time.hour, 10);
    EXPECT_EQ(dlg.v.time.minute, 17);
    EXPECT_EQ(dlg.v.time.second, 36);
    EXPECT_EQ(dlg.v.time.millisecond, 789);
    EXPECT_EQ(dlg.v.date.year, 2026);
    EXPECT_EQ(dlg.v.date.month, 3);
    EXPECT_EQ(dlg.v.date.day, 15);
    EXPECT_EQ(dlg.v.date.dayOfWeek, 0);   // a Sunday
    // The key sits in the low byte and the modifiers in the next one. With the Windows values,
    // Ctrl (2) and Shift (1) give 3 << 8, which joined with F5 (0x74) makes 0x374.
    EXPECT_EQ(dlg.v.hotKey, VK_F5 | ((HOTKEYF_CONTROL | HOTKEYF_SHIFT) << 8));
  }
}

// A dialog whose OK refuses an empty name with a message, as value dialogs do.
class NameDialog : public Dialog {
 public:
  NameDialog()
      : Dialog({600,
                "Navn",
                160,
                60,
                {{213, K::Edit, "", 7, 7, 146, 12}, {IDOK, K::PushButton, "OK", 50, 40, 50, 14, style::Default},
                 {IDCANCEL, K::PushButton, "&Annuller", 103, 40, 50, 14}}}) {}
  std::string name;
  // Returning without calling the base version is what keeps the dialog open. The name is stored
  // only after the check, so a refused OK leaves it as it was.
  void OnOK() override {
    if (GetItemText(213).empty()) {
      MessageBox("Der er en fejl i v\xE6rdifeltet!", "Navn", MB_OK | MB_ICONERROR, this);
      return;
    }
    name = GetItemText(213);
    Dialog::OnOK();
  }
};

TEST(UiDialog, OkThatRefusesKeepsTheDialogOpenUntilTheValueIsGood) {
  ScriptedDriver driver;
  // The two steps nest: the dialog step is still running when its click on OK raises the message
  // box, and the second step answers that box. Only then does Click return and the script go on.
  driver
      .Dialog(600,
              [](Dialog& d) {
                d.Click(IDOK);
                EXPECT_FALSE(d.IsEnded());
                d.SetItemText(213, "Lampe");
                // This is the second press of OK, now with a name in the edit, so it gets through
                // and DoModal returns IDOK.
                return IDOK;
              })
      .AnswerMessageBox(IDOK);
  NameDialog dlg;
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.name, "Lampe");
  // Stops the test here if the count is wrong, because the next check indexes the first box.
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].flags, MB_OK | MB_ICONERROR);
  EXPECT_TRUE(driver.errors().empty());
}

// Each case makes DoModal give up with -1 and a message on stderr, since a modal loop that nobody
// answers would hang the test run.
TEST(UiDialog, ModalRunsFailLoudlyInsteadOfWaiting) {
  struct Case {
    const char* what;
    std::function<void(ScriptedDriver&)> script;   // null: no driver at all
    const char* message;
  };
  // The dialog under test has id 600. The last case does reach it, but its edit is empty, so OK
  // raises the box; the box is answered and the dialog is still open with no script left to close
  // it.
  const Case cases[] = {
      {"no driver", nullptr, "no modal driver"},
      {"other dialog expected", [](ScriptedDriver& d) { d.Dialog(601, [](Dialog&) { return IDOK; }); }, "expected dialog 601"},
      {"message box expected", [](ScriptedDriver& d) { d.AnswerMessageBox(IDOK); }, "unexpected dialog 600"},
      {"OK refused and left open", [](ScriptedDriver& d) { d.Dialog(600, [](Dialog&) { return IDOK; }).AnswerMessageBox(IDOK); },
       "still open after the modal driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ScriptedDriver> driver;
    // A std::function built from nullptr tests false, so the first case runs with no driver in
    // existence. The pointer is local to the loop body, so each driver is gone before the next
    // case begins.
    if (c.script) {
      driver = std::make_unique<ScriptedDriver>();
      c.script(*driver);
    }
    NameDialog dlg;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
    EXPECT_TRUE(dlg.name.empty());
  }
  // A template id the deliverable does not have.
  ScriptedDriver driver;
  // A driver exists this time, so the failure can only come from the missing template. The empty
  // log below shows that the driver was not consulted at all.
  Dialog missing(Resources{}, 4711);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(missing.DoModal(), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no dialog template 4711"), std::string::npos);
  EXPECT_EQ(driver.log().size(), 0u);
}

// A window laid out in pixels, as a pane of a frame: the start menu's and
// the firmware loader's forms.
TEST(UiDialog, PixelFormAsThePaneOfAFrame) {
  // Declared before the form so that it is destroyed after it; the form refers to the frame as its
  // parent.
  FrameWindow frame;
  RecordingDialog form({900, "", 640, 480,
                        {{11, K::Static, "Installer Domaro", 26, 164, 200, 20, style::Notify},
                         {12, K::Static, "", 278, 90, 41, 34}},
                        dialog_style::Pixels | dialog_style::Child},
                       &frame);
  ASSERT_TRUE(form.Create());
  frame.SetClient(form.widget());
  frame.ShowWindow(true);
  // With the Pixels style the template's numbers are used unscaled, unlike the dialog units
  // elsewhere.
  EXPECT_EQ(form.item(11)->widget()->geometry(), QRect(26, 164, 200, 20));
  EXPECT_EQ(form.widget()->window(), frame.widget());
  auto* label = form.item<Static>(11);
  label->SetToolTip("Starter installationen");
  label->SetFont("", 12, true);
  EXPECT_EQ(label->widget()->toolTip(), "Starter installationen");
  EXPECT_EQ(label->widget()->font().pointSize(), 12);
  EXPECT_TRUE(label->widget()->font().bold());
  QPointF at(5, 5);
  // Only the release is sent, with no press before it, and the static with the Notify style
  // already reports a click. sendEvent delivers at once, so the count can be checked on the next
  // line.
  QMouseEvent release(QEvent::MouseButtonRelease, at, label->widget()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(label->widget(), &release);
  EXPECT_EQ(form.Count(11, BN_CLICKED), 1);
  // A picture that cannot be loaded is reported by the return value.
  EXPECT_FALSE(form.item<Static>(12)->SetPicture("/nonexistent.png"));
}

TEST(UiDialog, EnterClicksTheDefaultButtonAndEscapeCancels) {
  struct Case {
    int key;
    bool defaultButton;
    test::Event expected;
  };
  // With a default button Return clicks it, here 250. Without one Enter still sends IDOK, and
  // Escape sends IDCANCEL, though the template holds neither of those buttons.
  const Case cases[] = {
      {Qt::Key_Return, true, {250, BN_CLICKED}},
      {Qt::Key_Enter, false, {IDOK, BN_CLICKED}},
      {Qt::Key_Escape, true, {IDCANCEL, BN_CLICKED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    RecordingDialog dlg({700, "Taster", 120, 40,
                         {{213, K::Edit, "", 5, 5, 60, 12},
                          {250, K::PushButton, "&Tilf\xC3\xB8j", 70, 5, 45, 14, c.defaultButton ? style::Default : 0u}}});
    ASSERT_TRUE(dlg.Create());
    dlg.item(213)->SetFocus();
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
    // The key goes to the focused edit rather than to the dialog, so the test covers the way from
    // a control up to the dialog's handling.
    QCoreApplication::sendEvent(dlg.item(213)->widget(), &press);
    // back() on an empty list is undefined, so the test must stop here if nothing was recorded.
    ASSERT_FALSE(dlg.events.empty());
    EXPECT_EQ(dlg.events.back(), c.expected);
  }
}

// F1 is the user asking for help: the dialog's OnHelp gets it wherever the
// focus is; with a modifier it is another key.
TEST(UiDialog, F1AsksTheDialogForHelp) {
  // Inherits the constructors and counts the calls. Returning true reports the request as handled.
  struct HelpDialog : RecordingDialog {
    using RecordingDialog::RecordingDialog;
    bool OnHelp() override {
      ++helps;
      return true;
    }
    int helps = 0;
  };
  HelpDialog dlg({702, "Hj\xC3\xA6lp", 120, 40, {{213, K::Edit, "", 5, 5, 60, 12}}});
  ASSERT_TRUE(dlg.Create());
  dlg.item(213)->SetFocus();
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QCoreApplication::sendEvent(dlg.item(213)->widget(), &f1);
  EXPECT_EQ(dlg.helps, 1);
  QKeyEvent shiftF1(QEvent::KeyPress, Qt::Key_F1, Qt::ShiftModifier);
  QCoreApplication::sendEvent(dlg.item(213)->widget(), &shiftF1);
  // Still 1: Shift+F1 did not ask for help. The empty event list that follows shows that F1 is not
  // turned into a command either.
  EXPECT_EQ(dlg.helps, 1);
  EXPECT_TRUE(dlg.events.empty());
}

TEST(UiDialog, CenterOnScreenPlacesAWindowInTheMiddleOfTheWorkArea) {
  Dialog dlg({703, "Midt", 300, 200, {}, dialog_style::Pixels | dialog_style::Hidden});
  ASSERT_TRUE(dlg.Create());
  // Moves the window to the corner first, so that the centring has a known place to move it from.
  dlg.SetPosition(0, 0);
  dlg.CenterOnScreen();
  const QRect area = dlg.widget()->screen()->availableGeometry();
  const QRect placed = dlg.widget()->geometry();
  // One pixel of slack, because QRect's centre is rounded to whole pixels when a side is even.
  EXPECT_LE(std::abs(placed.center().x() - area.center().x()), 1);
  EXPECT_LE(std::abs(placed.center().y() - area.center().y()), 1);
  EXPECT_EQ(placed.size(), QSize(300, 200));
}

TEST(UiDialog, RadioButtonsFormGroupsAsTheTemplateMarksThem) {
  // The Group style opens a group that runs on through the radio buttons after it: 301 and 302,
  // then 303 and 304. 306 has no such mark, but the check box before it ends the run, so it stands
  // alone.
  RecordingDialog dlg({701, "Grupper", 200, 60,
                       {{301, K::RadioButton, "A1", 5, 5, 40, 10, style::Group},
                        {302, K::RadioButton, "A2", 5, 17, 40, 10},
                        {303, K::RadioButton, "B1", 60, 5, 40, 10, style::Group},
                        {304, K::RadioButton, "B2", 60, 17, 40, 10},
                        {305, K::CheckBox, "C", 5, 30, 40, 10},
                        {306, K::RadioButton, "D1", 60, 30, 40, 10}}});
  ASSERT_TRUE(dlg.Create());
  dlg.Click(301);
  dlg.Click(304);
  EXPECT_EQ(dlg.GetCheckedRadioButton(301, 302), 301);
  EXPECT_EQ(dlg.GetCheckedRadioButton(303, 304), 304);
  dlg.Click(302);
  // Clicking 302 clears 301, its group partner, and leaves 304 in the other group checked.
  EXPECT_EQ(dlg.IsChecked(301), BST_UNCHECKED);
  EXPECT_EQ(dlg.IsChecked(304), BST_CHECKED);
  // After a control that is not a radio button a new group starts.
  dlg.Click(306);
  EXPECT_EQ(dlg.IsChecked(304), BST_CHECKED);
  // Code may clear a group entirely, as Windows allows.
  dlg.SetCheck(302, BST_UNCHECKED);
  // 0 is the answer when no button in the range is checked.
  EXPECT_EQ(dlg.GetCheckedRadioButton(301, 302), 0);
  dlg.CheckRadioButton(303, 304, 303);
  EXPECT_EQ(dlg.IsChecked(304), BST_UNCHECKED);
  // Only the real click on 301 counts; being cleared by the click on 302 sent no further
  // notification.
  EXPECT_EQ(dlg.Count(301, BN_CLICKED), 1);
}

TEST(UiDialog, GetItemIntReadsOnlyWholeNumbers) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // Spaces around the number and a leading sign are accepted; trailing letters, a lone sign and an
  // empty text are not. The limits are those of a 32-bit int: 2147483647 passes, one more fails
  // and gives 0 instead of wrapping.
  const Case cases[] = {
      {"42", true, 42},       {"  -17 ", true, -17}, {"+5", true, 5},           {"", false, 0},
      {"12abc", false, 0},    {"abc", false, 0},     {"-", false, 0},           {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"-2147483648", true, INT_MIN}, {"99999999999999999999", false, 0},
  };
  RecordingDialog dlg({702, "Tal", 100, 30, {{213, K::Edit, "", 5, 5, 60, 12}}});
  ASSERT_TRUE(dlg.Create());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dlg.SetItemText(213, c.text);
    // Preset to the opposite of the expected answer, so the check fails if GetItemInt leaves the
    // flag unwritten.
    bool ok = !c.ok;
    EXPECT_EQ(dlg.GetItemInt(213, &ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
  dlg.SetItemInt(213, -3);
  EXPECT_EQ(dlg.GetItemText(213), "-3");
}

TEST(UiDialog, ResizableDialogMovesAnchoredControlsAndKeepsItsMinimumSize) {
  RecordingDialog dlg({703, "Log", 200, 100,
                       {{247, K::ListView, "", 5, 5, 150, 90},
                        {248, K::PushButton, "Stop", 160, 80, 35, 14},
                        {249, K::Static, "Midt", 100, 5, 20, 8},
                        {250, K::Static, "Fast", 160, 5, 20, 8},
                        {17733, K::SizeGrip, "", 190, 90, 10, 10}},
                       dialog_style::Resizable});
  ASSERT_TRUE(dlg.Create());
  QWidget* w = dlg.widget();
  const QSize start = w->size();
  auto geometry = [&](int id) { return dlg.item(id)->widget()->geometry(); };
  // Taken before any resizing, as every later expectation is an offset from these rectangles.
  const QRect list = geometry(247), button = geometry(248), middle = geometry(249), fixed = geometry(250),
              grip = geometry(17733);
  // The two numbers set the behaviour across and down: 0 stays put, 1 stretches, 2 moves with the
  // far edge, 3 shifts in proportion. With 3, a control at x 200 in a window 400 wide goes to 200
  // * 500 / 400 = 250 when the window becomes 500 wide.
  dlg.Anchor(247, 1, 1);
  dlg.Anchor(248, 2, 2);
  dlg.Anchor(249, 3, 0);
  dlg.Anchor(250, 0, 0);

  w->resize(start.width() + 100, start.height() + 40);
  EXPECT_EQ(geometry(247), list.adjusted(0, 0, 100, 40));
  EXPECT_EQ(geometry(248), button.translated(100, 40));
  // It keeps its place in proportion to the width.
  EXPECT_NEAR(geometry(249).x(), middle.x() * (start.width() + 100.0) / start.width(), 1.0);
  EXPECT_EQ(geometry(249).size(), middle.size());
  EXPECT_EQ(geometry(250), fixed);
  EXPECT_EQ(geometry(17733), grip.translated(100, 40));   // the grip follows by itself

  // Only the width may grow from here on. The resize asks for 50 less width, which stops at the
  // starting width, and for 80 more height, which is refused, so the window returns exactly to its
  // starting size.
  dlg.SetGrowable(true, false);
  w->resize(start.width() - 50, start.height() + 80);
  EXPECT_EQ(w->size(), start);
}

TEST(UiDialog, AFixedSizeDialogIsSizedByItsProgramNotByTheUser) {
  RecordingDialog dlg({704, "Fast", 200, 100, {{250, K::Static, "Fast", 160, 5, 20, 8}}});
  ASSERT_TRUE(dlg.Create());
  QWidget* w = dlg.widget();
  const QSize start = w->size();
  Rect frame = dlg.GetWindowRect();
  frame.right -= 60;
  // MoveWindow is the program's way to change the size and it works on a fixed dialog. The plain
  // resize further down stands for the user and has no effect.
  dlg.MoveWindow(frame);
  EXPECT_EQ(w->size(), QSize(start.width() - 60, start.height()));
  w->resize(start);
  EXPECT_EQ(w->size(), QSize(start.width() - 60, start.height())) << "the user still cannot size it";
}

// A dialog that narrows itself while it initialises, keeping the place it
// reports, is still centred like one that does not; a place given on
// purpose is kept.
TEST(UiDialog, ADialogSizedWhileItInitialisesIsStillCentred) {
  class Narrowing : public RecordingDialog {
   public:
    Narrowing(std::optional<Point> at) : RecordingDialog({705, "Smal", 200, 100, {}}), at_(at) {}
    bool OnInitDialog() override {
      Rect frame = GetWindowRect();
      frame.right -= 60;
      // Moves the already narrowed rectangle to the given point, keeping its size. Without a
      // point, MoveWindow is handed the place the window itself reported, which must not count as
      // a deliberate choice.
      if (at_) frame = {at_->x, at_->y, at_->x + frame.Width(), at_->y + frame.Height()};
      MoveWindow(frame);
      return RecordingDialog::OnInitDialog();
    }
    std::optional<Point> at_;
  };
  // Where a dialog stands once it is shown.
  auto shownFrame = [](Dialog& dlg) {
    QRect seen;
    ScriptedDriver driver;
    driver.Dialog(705, [&](Dialog& d) {
      // Lets pending events run first, so that the frame is read where the window has settled. The
      // result is captured by reference, which works because the script runs inside DoModal below.
      PumpEvents();
      seen = d.widget()->frameGeometry();
      return IDCANCEL;
    });
    dlg.DoModal();
    return seen;
  };
  auto shownAt = [&](std::optional<Point> at) {
    Narrowing dlg(at);
    return shownFrame(dlg);
  };
  RecordingDialog wide({705, "Bred", 200, 100, {}});
  const QRect full = shownFrame(wide);
  const QRect narrow = shownAt(std::nullopt);
  EXPECT_EQ(narrow.width(), full.width() - 60);
  // Both windows share a centre, so the 60 pixels come off evenly, 30 on each side. The tolerance
  // covers rounding.
  EXPECT_NEAR(narrow.center().x(), full.center().x(), 1);
  EXPECT_EQ(narrow.top(), full.top());
  EXPECT_NE(narrow.topLeft(), QPoint(0, 0));
  const QRect placed = shownAt(Point{40, 30});
  EXPECT_EQ(placed.width(), full.width() - 60);
  EXPECT_EQ(placed.topLeft(), QPoint(40, 30));
}

}  // namespace

namespace {

// A dialog that states its controls' work as tables, and a subclass that
// takes one of its rows over.
class TableDialog : public Dialog {
 public:
  TableDialog()
      : Dialog({710, "Tabel", 160, 80,
                {{260, K::PushButton, "&Ny", 5, 5, 45, 14},
                 {261, K::ListBox, "", 5, 22, 80, 40},
                 {262, K::PushButton, "&Slet", 55, 5, 45, 14},
                 {IDOK, K::PushButton, "OK", 105, 5, 45, 14, style::Default}}}) {
    // Each row names a control, a notification code and the work to do; AnyNotification matches
    // whatever code control 262 sends. OK has no row, so it still goes to OnOK.
    SetCommands({{260, BN_CLICKED, [this] { ran.push_back("new"); }},
                 {261, LBN_SELCHANGE, [this] { ran.push_back("chosen"); }},
                 {261, LBN_DBLCLK, [this] { ran.push_back("opened"); }},
                 {262, AnyNotification, [this] { ran.push_back("delete"); }}});
    // The template has no control 263; the test hands such a notification to OnNotify itself. The
    // handler answers through n.result.
    SetNotifications({{263, NM_DBLCLK, [this](Notify& n) {
                         ran.push_back("tree");
                         n.result = true;
                       }}});
  }
  std::vector<std::string> ran;
  // Does not call the base version, so OK is only recorded and the dialog stays usable for further
  // cases.
  void OnOK() override { ran.push_back("ok"); }
};

class DerivedTableDialog : public TableDialog {
 public:
  DerivedTableDialog() {
    // Runs after the base constructor has set its rows. The new row for 260 takes precedence, and
    // the base's other rows remain in force.
    SetCommands({{260, BN_CLICKED, [this] { ran.push_back("derived new"); }}});
  }
};

}  // namespace

TEST(UiDialog, ACommandTableRunsTheRowOfTheControlAndItsNotification) {
  TableDialog dlg;
  ASSERT_TRUE(dlg.Create());
  struct Case {
    const char* what;
    std::function<bool()> send;
    bool handled;
    // Click and SelectByUser give no answer to pass on, so those cases return true themselves; the
    // SendCommand cases return whether the command was handled. All cases share one dialog, so the
    // loop clears the record before each.
    std::vector<std::string> ran;
  } cases[] = {
      {"a click", [&] { dlg.Click(260); return true; }, true, {"new"}},
      {"a user's choice in the list",
       [&] {
         dlg.item<ListBox>(261)->AddString("a");
         dlg.item<ListBox>(261)->SelectByUser(0);
         return true;
       },
       true, {"chosen"}},
      {"another code of the same control", [&] { return dlg.SendCommand(261, LBN_DBLCLK); }, true, {"opened"}},
      {"a code no row names", [&] { return dlg.SendCommand(260, EN_CHANGE); }, false, {}},
      {"any code", [&] { return dlg.SendCommand(262, EN_SETFOCUS); }, true, {"delete"}},
      {"a control without a row", [&] { return dlg.SendCommand(300); }, false, {}},
      {"OK still reaches OnOK", [&] { return dlg.SendCommand(IDOK); }, true, {"ok"}},
  };
  for (auto& c : cases) {
    dlg.ran.clear();
    EXPECT_EQ(c.send(), c.handled) << c.what;
    EXPECT_EQ(dlg.ran, c.ran) << c.what;
  }

  Notify n;
  n.id = 263;
  n.code = NM_DBLCLK;
  dlg.ran.clear();
  dlg.OnNotify(n);
  EXPECT_TRUE(n.result);
  // Starts from a fresh object, because the result set by the first notification would otherwise
  // still be true.
  n = Notify{};
  n.id = 263;
  n.code = NM_CLICK;
  dlg.OnNotify(n);
  EXPECT_FALSE(n.result);
  // Not cleared between the two notifications, so a single "tree" shows that NM_CLICK ran nothing.
  EXPECT_EQ(dlg.ran, std::vector<std::string>{"tree"});
  dlg.DestroyWindow();
}

TEST(UiDialog, ADerivedDialogsRowsGoBeforeItsBases) {
  DerivedTableDialog dlg;
  ASSERT_TRUE(dlg.Create());
  dlg.Click(260);
  dlg.Click(262);
  // The click on 260 ran only the derived row, not both, while 262 still reached the row set by
  // the base class.
  EXPECT_EQ(dlg.ran, (std::vector<std::string>{"derived new", "delete"}));
  dlg.DestroyWindow();
}
