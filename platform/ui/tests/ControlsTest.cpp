/*
 * Checks that the Qt-backed controls behave like their Windows counterparts: return values, index
 * rules, notifications and the text they show. Most tests build a small dialog from a template
 * through the fixture's Make, act on the control by code, by its simulated user calls or by Qt
 * events sent to its widget, then look at the control and at the notifications the RecordingDialog
 * kept. Setting the dialog's refuse flag makes it veto a change. The image list tests encode
 * strips as PNG in memory and compare the pictures pixel by pixel.
 */
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QTreeWidget>

#include <fstream>
#include <memory>

#include "UiTest.h"
#include "kvo/testing/TempDir.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Dialog.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/QtBridge.h"

using namespace kvo::ui;
using kvo::ui::test::Event;
using kvo::ui::test::RecordingDialog;
using K = ControlKind;

namespace {

// A modeless dialog holding one control of a kind, with the recorder.
class UiOneControl : public ::testing::Test {
 protected:
  // Builds a new dialog around the control and returns the control, which that dialog owns. A
  // template without a width gets a default place, 80 units high for trees and lists and 12 for
  // the rest. A second call replaces dlg, so pointers from the first call dangle and the recorded
  // notifications start afresh.
  template <class T>
  T* Make(ControlTemplate t) {
    if (t.cx == 0) {
      t.x = 5;
      t.y = 5;
      t.cx = 150;
      t.cy = t.kind == K::TreeView || t.kind == K::ListView || t.kind == K::ListBox ? 80 : 12;
    }
    dlg = std::make_unique<RecordingDialog>(DialogTemplate{800, "Test", 200, 120, {t}});
    EXPECT_TRUE(dlg->Create());
    return dlg->item<T>(t.id);
  }
  std::unique_ptr<RecordingDialog> dlg;
};

using UiLists = UiOneControl;

// The item data is each text's first character, set at the index AddString returns. It therefore
// shows both that this index is the sorted one and that the data moves along when later entries
// are put in front.
TEST_F(UiLists, SortedInsertionFindsWithoutCaseAndKeepsItemData) {
  for (K kind : {K::ComboBox, K::ListBox}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto* list = Make<ListControl>({10, kind, "", 0, 0, 0, 0, style::Sorted | style::DropDownList});
    // The literals are split after the escape because b is a hexadecimal digit and would otherwise
    // be read as part of it.
    for (const char* s : {"beta", "Alfa", "gamma", "alfa", "\xE6" "ble", "Zulu"}) list->SetItemData(list->AddString(s), s[0]);
    std::vector<std::string> order;
    for (int i = 0; i < list->GetCount(); ++i) order.push_back(list->GetItemText(i));
    // Without case; equal texts after the ones already there; æ after z.
    EXPECT_EQ(order, (std::vector<std::string>{"Alfa", "alfa", "beta", "gamma", "Zulu", "\xE6" "ble"}));
    // "Alfa" came first and holds 'A', so an 'a' in row 1 proves that the equal text "alfa" went
    // behind it.
    EXPECT_EQ(list->GetItemData(1), 'a');
    // The search begins after the given index, so -1 begins at row 0, and starting from row 0
    // finds the second match in row 1.
    EXPECT_EQ(list->FindStringExact(-1, "ALFA"), 0);
    EXPECT_EQ(list->FindStringExact(0, "ALFA"), 1);
    EXPECT_EQ(list->FindStringExact(1, "ALFA"), 0);   // wraps round
    EXPECT_EQ(list->FindStringExact(-1, "\xC6""BLE"), 5);
    // The whole text must match; a prefix is not enough.
    EXPECT_EQ(list->FindStringExact(-1, "alf"), CB_ERR);
    EXPECT_EQ(list->GetItemData(99), CB_ERR);
    // Deleting returns how many entries remain, here 5 of 6, or CB_ERR for an index out of range.
    EXPECT_EQ(list->DeleteString(0), 5);
    EXPECT_EQ(list->DeleteString(9), CB_ERR);
  }
}

// Runs the same steps on each combo style and on a list box: SetCurSel changes the selection
// silently, while SelectByUser sends exactly one notification.
TEST_F(UiLists, OnlyTheUsersSelectionNotifies) {
  struct Case {
    K kind;
    std::uint32_t style;
    int code;
  };
  for (const Case& c : {Case{K::ComboBox, style::DropDownList, CBN_SELCHANGE}, Case{K::ComboBox, 0, CBN_SELCHANGE},
                        Case{K::ComboBox, style::Simple, CBN_SELCHANGE}, Case{K::ListBox, 0, LBN_SELCHANGE}}) {
    SCOPED_TRACE(c.style);
    auto* list = Make<ListControl>({10, c.kind, "", 0, 0, 0, 0, c.style});
    list->AddString("en");
    list->AddString("to");
    // Adding entries selects nothing, as on Windows.
    EXPECT_EQ(list->GetCurSel(), CB_ERR);
    EXPECT_TRUE(list->SetCurSel(1));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_EQ(dlg->Count(10, c.code), 0);
    list->SelectByUser(0);
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_EQ(dlg->Count(10, c.code), 1);
    // A combo box also shows the chosen entry as its window text, which is not asked of the list
    // box.
    if (c.kind == K::ComboBox) {
      EXPECT_EQ(list->GetWindowText(), "en");
    }
    // -1 clears the selection.
    list->SetCurSel(-1);
    EXPECT_EQ(list->GetCurSel(), CB_ERR);
  }
}

// Covers the two combo styles with an edit field. The entries given in the template must be there
// at once, and the typed text belongs to the edit field, so emptying and refilling the list leaves
// it alone.
TEST_F(UiLists, EditableComboKeepsItsTextWhileEntriesChange) {
  for (std::uint32_t st : {0u, style::Simple}) {
    SCOPED_TRACE(st);
    auto* combo = Make<ComboBox>({10, K::ComboBox, "", 0, 0, 0, 0, st, 0, {"1", "noteNote.txt"}});
    EXPECT_EQ(combo->GetItemText(1), "noteNote.txt");
    combo->TypeText("K\xE6lder");
    // One notification for the whole typed text, not one for each of its six characters.
    EXPECT_EQ(dlg->Count(10, CBN_EDITCHANGE), 1);
    combo->ResetContent();
    combo->AddString("Loft");
    EXPECT_EQ(combo->GetWindowText(), "K\xE6lder");
    EXPECT_EQ(combo->GetCount(), 1);
  }
}

// Selected rows come back in ascending order. Index -1 addresses all rows at once, and an index
// past the last row, 7 with only 0 to 3 present, is refused.
TEST_F(UiLists, ListBoxWithMultipleSelection) {
  auto* list = Make<ListBox>({10, K::ListBox, "", 0, 0, 0, 0, style::MultiSel});
  for (const char* s : {"a", "b", "c", "d"}) list->AddString(s);
  list->SetSel(1, true);
  list->SetSel(3, true);
  EXPECT_EQ(list->GetSelItems(), (std::vector<int>{1, 3}));
  list->SetSel(-1, false);
  EXPECT_TRUE(list->GetSelItems().empty());
  EXPECT_FALSE(list->SetSel(7, true));
}

// Text set with CR LF line ends must come back with them. The second half checks that the
// template's text limit also cuts text set by code.
TEST_F(UiOneControl, EditReportsChangesAndKeepsLineEnds) {
  auto* edit = Make<Edit>({10, K::Edit, "", 0, 0, 0, 0, style::MultiLine});
  edit->SetWindowText("linje 1\r\nlinje 2");
  EXPECT_EQ(edit->GetWindowText(), "linje 1\r\nlinje 2");
  // Windows reports a change made by code as well.
  EXPECT_GE(dlg->Count(10, EN_CHANGE), 1);
  edit->SetReadOnly(true);
  EXPECT_TRUE(edit->IsReadOnly());

  // This replaces the dialog, so edit must not be used from here on.
  auto* single = Make<Edit>({11, K::Edit, "", 0, 0, 0, 0, style::Password, 4});
  single->SetWindowText("hemmelig");
  // The limit of 4 keeps the first four characters of "hemmelig".
  EXPECT_EQ(single->GetWindowText(), "hemm");
}

// Inserting returns the row really used, and the checks that follow rely on the order this gives:
// "b" goes to row 0, "a" pushes it to row 1, and "c" lands in row 2.
TEST_F(UiOneControl, ListViewRowsColumnsAndSelection) {
  auto* lv = Make<ListView>({10, K::ListView});
  EXPECT_EQ(lv->InsertColumn(0, "Fejl", LVCFMT_LEFT, 175), 0);
  EXPECT_EQ(lv->InsertColumn(1, "\xC5rsag", LVCFMT_LEFT, 150), 1);
  EXPECT_EQ(lv->GetColumnWidth(0), 175);
  EXPECT_EQ(lv->InsertItem(0, "b"), 0);
  EXPECT_EQ(lv->InsertItem(0, "a"), 0);
  // An index beyond the end appends, so 99 becomes 2.
  EXPECT_EQ(lv->InsertItem(99, "c"), 2);
  EXPECT_TRUE(lv->SetItemText(2, 1, "sidst"));
  // Only rows 0 to 2 exist; setting a text does not create a row.
  EXPECT_FALSE(lv->SetItemText(3, 1, "ingen"));
  lv->SetItemData(1, 4711);
  EXPECT_EQ(lv->GetItemText(0, 0), "a");
  EXPECT_EQ(lv->GetItemText(2, 1), "sidst");
  EXPECT_EQ(lv->GetItemData(1), 4711);
  lv->SelectItem(2);
  EXPECT_EQ(lv->GetSelectedItem(), 2);
  // Asserted, because back() on an empty vector is undefined.
  ASSERT_FALSE(dlg->notes.empty());
  EXPECT_EQ(dlg->notes.back().code, LVN_ITEMCHANGED);
  EXPECT_EQ(dlg->notes.back().index, 2);
  EXPECT_TRUE(lv->DeleteItem(0));
  EXPECT_EQ(lv->GetItemCount(), 2);
  lv->DeleteAllItems();
  // With no rows left the selection is reported as -1.
  EXPECT_EQ(lv->GetSelectedItem(), -1);
}

using UiTree = UiOneControl;

// Builds one root with the children a, b, c and a grandchild b1, inserted out of order so that
// each way of giving a position is used. The navigation checks then read the order back in both
// directions.
TEST_F(UiTree, InsertOrderNavigationAndItemState) {
  auto* tree = Make<TreeView>({10, K::TreeView});
  HTREEITEM root = tree->InsertItem("Projekt", 0, 0, nullptr, TreeView::TVI_LAST());
  HTREEITEM b = tree->InsertItem("b", 1, 1, root, TreeView::TVI_LAST());
  // Inserted after b but placed before it.
  HTREEITEM a = tree->InsertItem("a", 1, 1, root, TreeView::TVI_FIRST());
  // Giving an item as the position inserts right behind it, which makes the order a, b, c.
  HTREEITEM c = tree->InsertItem("c", 1, 1, root, b);
  HTREEITEM b1 = tree->InsertItem("b1", 2, 3, b, TreeView::TVI_LAST());
  EXPECT_EQ(tree->GetRootItem(), root);
  EXPECT_EQ(tree->GetChildItem(root), a);
  EXPECT_EQ(tree->GetNextSiblingItem(a), b);
  EXPECT_EQ(tree->GetNextSiblingItem(b), c);
  EXPECT_EQ(tree->GetNextSiblingItem(c), nullptr);
  EXPECT_EQ(tree->GetPrevSiblingItem(b), a);
  EXPECT_EQ(tree->GetParentItem(b1), b);
  EXPECT_EQ(tree->GetParentItem(root), nullptr);
  EXPECT_TRUE(tree->ItemHasChildren(b));
  EXPECT_EQ(tree->GetCount(), 5);

  int image = 0, selected = 0;
  ASSERT_TRUE(tree->GetItemImage(b1, &image, &selected));
  EXPECT_EQ(image, 2);
  // The image for the selected state is kept apart from the normal one, hence the different
  // numbers 2 and 3.
  EXPECT_EQ(selected, 3);
  // A pointer as item data shows that the full pointer width survives.
  tree->SetItemData(b1, reinterpret_cast<std::intptr_t>(this));
  EXPECT_EQ(tree->GetItemData(b1), reinterpret_cast<std::intptr_t>(this));
  tree->SetItemBold(c, true);
  EXPECT_TRUE(tree->IsItemBold(c));
  EXPECT_FALSE(tree->IsItemBold(a));
  EXPECT_TRUE(tree->SetItemOverlay(a, 2));
  EXPECT_EQ(tree->GetItemOverlay(a), 2);
  // Overlay numbers end at 15, as in Win32, where the item state has four bits for them.
  EXPECT_FALSE(tree->SetItemOverlay(a, 16));
  tree->SetItemText(a, "A");
  EXPECT_EQ(tree->GetItemText(a), "A");

  EXPECT_TRUE(tree->Expand(b, TVE_EXPAND));
  EXPECT_TRUE(tree->IsExpanded(b));
  tree->Expand(b, TVE_TOGGLE);
  EXPECT_FALSE(tree->IsExpanded(b));

  EXPECT_TRUE(tree->DeleteItem(b));   // with its child
  // Of the five items, b and its child b1 are gone, leaving the root, a and c.
  EXPECT_EQ(tree->GetCount(), 3);
  EXPECT_EQ(tree->GetNextSiblingItem(a), c);
}

// A selection change sends TVN_SELCHANGING first, which the dialog may veto, and TVN_SELCHANGED
// only once it has happened. The same must hold whether the change comes from code or from the
// mouse.
TEST_F(UiTree, SelectionChangeCanBeRefused) {
  auto* tree = Make<TreeView>({10, K::TreeView});
  HTREEITEM one = tree->InsertItem("1", 0, 0, nullptr, TreeView::TVI_LAST());
  HTREEITEM two = tree->InsertItem("2", 0, 0, nullptr, TreeView::TVI_LAST());
  EXPECT_TRUE(tree->SelectItem(one));
  ASSERT_GE(dlg->notes.size(), 2u);
  EXPECT_EQ(dlg->notes[dlg->notes.size() - 2].code, TVN_SELCHANGING);
  EXPECT_EQ(dlg->notes.back().code, TVN_SELCHANGED);
  EXPECT_EQ(dlg->notes.back().item, one);

  dlg->refuse = true;
  EXPECT_FALSE(tree->SelectItem(two));
  EXPECT_EQ(tree->GetSelectedItem(), one);
  // A click of the user is refused the same way.
  QRect r = static_cast<QTreeWidget*>(tree->widget())->visualItemRect(reinterpret_cast<QTreeWidgetItem*>(two));
  // Qt delivers mouse events for a scrolling view to its viewport, and visualItemRect uses the
  // viewport's coordinates too.
  auto* viewport = static_cast<QTreeWidget*>(tree->widget())->viewport();
  QMouseEvent press(QEvent::MouseButtonPress, r.center(), viewport->mapToGlobal(r.center()), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &press);
  EXPECT_EQ(tree->GetSelectedItem(), one);

  dlg->refuse = false;
  EXPECT_TRUE(tree->SelectItem(two));
  EXPECT_EQ(dlg->notes.back().code, TVN_SELCHANGED);
  // The old item is still one, since neither refused attempt changed the selection.
  EXPECT_EQ(dlg->notes.back().oldItem, one);
  EXPECT_EQ(dlg->notes.back().item, two);

  // Deleting the selected item never reports the deleted item afterwards.
  std::size_t before = dlg->notes.size();
  // From here on two is a dangling handle; its value is only compared, never followed.
  tree->DeleteItem(two);
  tree->SelectItem(one);
  for (std::size_t i = before; i < dlg->notes.size(); ++i) {
    EXPECT_NE(dlg->notes[i].oldItem, two);
    EXPECT_NE(dlg->notes[i].item, two);
  }
  EXPECT_EQ(tree->GetSelectedItem(), one);
}

// Probes one row from left to right and then a point below all rows. The item is found on its
// icon, its label and the empty space to the right, and only the flags tell which part was hit.
TEST_F(UiTree, HitTestTellsIconFromLabel) {
  auto* tree = Make<TreeView>({10, K::TreeView});
  ImageList images;
  QImage strip(32, 16, QImage::Format_ARGB32);
  strip.fill(Qt::darkGreen);
  // AddStrip takes the bytes of an encoded picture, so the strip is written as PNG into memory.
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  strip.save(&buf, "PNG");
  images.AddStrip(std::span(reinterpret_cast<const unsigned char*>(png.data()), static_cast<std::size_t>(png.size())));
  tree->SetImageList(&images);
  HTREEITEM root = tree->InsertItem("Installation", 0, 1, nullptr, TreeView::TVI_LAST());
  HTREEITEM child = tree->InsertItem("Lampe", 1, 1, root, TreeView::TVI_LAST());
  tree->Expand(root, TVE_EXPAND);
  // Lets Qt finish laying out the expanded tree before its rectangles are read.
  PumpEvents();

  Rect whole = tree->GetItemRect(child, false);
  Rect label = tree->GetItemRect(child, true);
  ASSERT_GT(label.Width(), 0);
  EXPECT_GT(label.left, whole.left + 10);   // the icon comes first
  unsigned flags = 0;
  // Points are measured from the label's edges, so the test does not depend on the font or the
  // indentation: 3 pixels inside the label, 8 to the left of it for the icon, 20 to the right for
  // the free space.
  EXPECT_EQ(tree->HitTest({label.left + 3, label.top + label.Height() / 2}, &flags), child);
  EXPECT_EQ(flags, TVHT_ONITEMLABEL);
  EXPECT_EQ(tree->HitTest({label.left - 8, label.top + label.Height() / 2}, &flags), child);
  EXPECT_EQ(flags, TVHT_ONITEMICON);
  EXPECT_EQ(tree->HitTest({label.right + 20, label.top + label.Height() / 2}, &flags), child);
  EXPECT_EQ(flags, TVHT_ONITEMRIGHT);
  // Far below the last row there is no item, but flags is still set.
  EXPECT_EQ(tree->HitTest({5, 1000}, &flags), nullptr);
  EXPECT_EQ(flags, TVHT_NOWHERE);
  // A collapsed child has no rectangle.
  tree->Expand(root, TVE_COLLAPSE);
  EXPECT_EQ(tree->GetItemRect(child, true), Rect{});
}

using UiPicker = UiOneControl;

// The X in the format is the millisecond field. While it is selected, keys go to the hook, and a
// hook that returns true has used the key up, so the picker's value stays as it was. In other
// fields the picker handles the keys itself.
TEST_F(UiPicker, MillisecondFieldHandsItsKeysToTheHook) {
  auto* picker = Make<DateTimePicker>({10, K::TimePicker});
  picker->SetFormat("HH':'mm':'ss','X");
  picker->SetTime({2000, 1, 1, 10, 17, 36, 789});
  EXPECT_EQ(picker->GetWindowText(), "10:17:36,789");
  std::vector<unsigned> keys;
  picker->SetFieldKeyHook([&](unsigned vk) {
    keys.push_back(vk);
    return true;
  });
  // Not in the hour field.
  picker->SelectField(0);
  EXPECT_FALSE(picker->InMillisecondField());
  picker->PressKey(VK_UP);
  EXPECT_TRUE(keys.empty());
  // The hook was not asked, so the picker stepped the hour from 10 to 11 itself.
  EXPECT_EQ(picker->GetTime().hour, 11);

  picker->SelectField(3);
  ASSERT_TRUE(picker->InMillisecondField());
  picker->PressKey('4');
  // Digits of the number pad reach the hook with their own key codes, not as '5'.
  picker->PressKey(VK_NUMPAD0 + 5);
  picker->PressKey(VK_DOWN);
  static_cast<QAbstractSpinBox*>(picker->widget())->stepUp();   // the spin button
  // The spin button arrives as VK_UP, so a hook needs no separate case for it.
  EXPECT_EQ(keys, (std::vector<unsigned>{'4', VK_NUMPAD0 + 5, VK_DOWN, VK_UP}));
  EXPECT_EQ(picker->GetTime().millisecond, 789);   // the hook consumed them
  // A change by code is not a user's change.
  EXPECT_EQ(dlg->Count(10, DTN_DATETIMECHANGE), 1);
}

// The time is set without a day of the week, and reading it back must supply one.
TEST_F(UiPicker, DatePickerShowsTheDanishShortDate) {
  auto* picker = Make<DateTimePicker>({10, K::DatePicker});
  picker->SetTime({2026, 3, 5, 0, 0, 0, 0});
  EXPECT_EQ(picker->GetWindowText(), "05-03-2026");
  kvo::sys::LocalTime t = picker->GetTime();
  // Counted from Sunday as 0, so 4 is Thursday, which 5 March 2026 is.
  EXPECT_EQ(t.dayOfWeek, 4);
  picker->SetTime({2026, 2, 30, 0, 0, 0, 0});   // not a date: the picker keeps its value
  EXPECT_EQ(picker->GetTime().day, 5);
}

// The result holds the virtual key in the low byte and the modifiers in the high byte: F5 is 0x74,
// and Control (2) with Shift (1) gives 0x0374. The rules list the forbidden modifier combinations
// and what replaces them.
TEST_F(UiOneControl, HotKeyAppliesItsRules) {
  struct Case {
    unsigned vk, mods;
    bool rules;
    unsigned expected;
    const char* text;
  };
  // With rules, Alt + A and Ctrl + Alt + A both become Shift + A: the replacement takes the place
  // of all the modifiers pressed instead of being added to them. Left gains the extended-key flag
  // 8 although no modifier was given.
  const Case cases[] = {
      {VK_F5, HOTKEYF_CONTROL | HOTKEYF_SHIFT, true, 0x0374, "Ctrl + Shift + F5"},
      {'A', HOTKEYF_ALT, true, 0x0141, "Shift + A"},
      {'A', HOTKEYF_ALT | HOTKEYF_CONTROL, true, 0x0141, "Shift + A"},
      {'A', HOTKEYF_ALT, false, 0x0441, "Alt + A"},
      {VK_LEFT, 0, true, 0x0825, "Left"},
      {'7', 0, true, 0x0037, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto* hk = Make<HotKeyCtrl>({10, K::HotKey});
    // Every combination with Alt is forbidden; Shift stands in for it. Plain keys and Ctrl + Shift
    // are not listed and pass unchanged.
    if (c.rules) hk->SetRules(HKCOMB_A | HKCOMB_SA | HKCOMB_CA | HKCOMB_SCA, HOTKEYF_SHIFT);
    hk->PressKey(c.vk, c.mods);
    EXPECT_EQ(hk->GetHotKey(), c.expected);
    EXPECT_EQ(hk->GetWindowText(), c.text);
  }
  // A key typed into the control goes the same way.
  auto* hk = Make<HotKeyCtrl>({10, K::HotKey});
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::ControlModifier);
  QCoreApplication::sendEvent(hk->widget(), &press);
  // This control has no rules, so Control stays as pressed.
  EXPECT_EQ(hk->GetHotKey(), VK_F2 | (HOTKEYF_CONTROL << 8));
}

// Position and buddy text are two views of one number, so the test changes it from either side: by
// SetPos and Step, by setting the buddy's text, and by an arrow key sent to the buddy.
TEST(UiUpDownControl, StepsWithinItsRangeAndShowsTheNumberInItsBuddy) {
  // The edit field must stand right before the up-down control, because AutoBuddy picks the
  // control preceding it.
  RecordingDialog dlg({801, "Kalibrering", 120, 40,
                       {{336, K::Edit, "", 5, 5, 40, 12},
                        {335, K::UpDown, "", 45, 5, 10, 12, style::AutoBuddy | style::SetBuddyInt | style::ArrowKeys}}});
  ASSERT_TRUE(dlg.Create());
  auto* ud = dlg.item<UpDown>(335);
  ASSERT_EQ(ud->GetBuddy(), dlg.item(336));
  ud->SetRange(-3, 2);
  ud->SetPos(1);
  EXPECT_EQ(dlg.GetItemText(336), "1");
  // From 1 the first step reaches the limit 2.
  ud->Step(1);
  ud->Step(1);   // at the upper limit: stays
  EXPECT_EQ(ud->GetPos(), 2);
  // The number typed into the buddy is the position.
  dlg.SetItemText(336, "-2");
  EXPECT_EQ(ud->GetPos(), -2);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  // With ArrowKeys the up-down control reacts to keys that its buddy receives.
  QCoreApplication::sendEvent(dlg.item(336)->widget(), &down);
  EXPECT_EQ(dlg.GetItemText(336), "-3");
  ASSERT_FALSE(dlg.notes.empty());
  EXPECT_EQ(dlg.notes.back().code, UDN_DELTAPOS);
  // The notification carries the position before the step and the change, -2 and -1, so that its
  // receiver can still refuse it.
  EXPECT_EQ(dlg.notes.back().pos, -2);
  EXPECT_EQ(dlg.notes.back().delta, -1);
  dlg.refuse = true;
  ud->Step(1);
  // A refused step leaves the position alone, although -2 would be within the range.
  EXPECT_EQ(ud->GetPos(), -3);
}

// Both failing files are tried first, which also shows that a failed Open leaves the control able
// to take a good file afterwards.
TEST(UiAnimationControl, OpensAGifAndRefusesOtherFiles) {
  kvo::testing::TempDir tmp;
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before it is opened.
  std::ofstream(tmp / "a.gif", std::ios::binary)
      .write(reinterpret_cast<const char*>(test::kAnimation), sizeof test::kAnimation);
  std::ofstream(tmp / "bad.gif") << "not a picture";
  RecordingDialog dlg({802, "Animation", 60, 40, {{10, K::Animation, "", 5, 5, 20, 20}}});
  ASSERT_TRUE(dlg.Create());
  auto* anim = dlg.item<Animation>(10);
  EXPECT_FALSE(anim->Open((tmp / "bad.gif").string()));
  EXPECT_FALSE(anim->Open((tmp / "missing.gif").string()));
  ASSERT_TRUE(anim->Open((tmp / "a.gif").string()));
  EXPECT_FALSE(anim->IsPlaying());   // without AutoPlay it waits
  anim->Play();
  EXPECT_TRUE(anim->IsPlaying());
  anim->Stop();
  EXPECT_FALSE(anim->IsPlaying());
}

// The strip holds three images of 16 by 16, each with a mark where needed. It is added once with
// white as the mask colour and once without, giving images 0 to 2 with transparency and 3 to 5
// without.
TEST(UiImageLists, StripsAreCutWithTheMaskAndOverlaysDrawOnTop) {
  QImage strip(48, 16, QImage::Format_ARGB32);
  strip.fill(Qt::white);
  for (int x = 0; x < 16; ++x) strip.setPixel(x, 8, qRgb(0, 0, 255));   // image 0: a blue line
  for (int y = 0; y < 4; ++y) strip.setPixel(32 + 2, y, qRgb(255, 0, 0)); // image 2: a red mark
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  strip.save(&buf, "PNG");
  std::span bytes(reinterpret_cast<const unsigned char*>(png.data()), static_cast<std::size_t>(png.size()));

  ImageList images(16, 16);
  // AddStrip returns the index of the first image it added, so the second call gives 3; a strip
  // that yields nothing gives -1.
  EXPECT_EQ(images.AddStrip(bytes, RGB(255, 255, 255)), 0);
  EXPECT_EQ(images.AddStrip(bytes), 3);
  EXPECT_EQ(images.GetImageCount(), 6);
  EXPECT_EQ(images.AddStrip(std::span<const unsigned char>()), -1);
  EXPECT_TRUE(images.SetOverlayImage(2, 1));
  // The first argument is the image and the second the overlay number. 16 is past the last overlay
  // number, and image 9 does not exist among 6.
  EXPECT_FALSE(images.SetOverlayImage(2, 16));
  EXPECT_FALSE(images.SetOverlayImage(9, 1));

  QImage plain = Pixmap(images, 0).toImage();
  EXPECT_EQ(qAlpha(plain.pixel(0, 0)), 0);   // white was the mask
  EXPECT_EQ(plain.pixel(3, 8), qRgb(0, 0, 255));
  QImage marked = Pixmap(images, 0, 1).toImage();
  // The red mark sits at x = 34 in the strip, thus at 34 - 32 = 2 within image 2, and covers what
  // image 0 has there.
  EXPECT_EQ(marked.pixel(2, 0), qRgb(255, 0, 0));
  // At this point the overlay was white and so is transparent, and the blue line shows through.
  EXPECT_EQ(marked.pixel(3, 8), qRgb(0, 0, 255));
  EXPECT_EQ(qAlpha(Pixmap(images, 3).toImage().pixel(0, 0)), 255);   // no mask on the second strip
  // One past the last index gives a null pixmap.
  EXPECT_TRUE(Pixmap(images, 6).isNull());
}

// Every image is its piece of the strip (masked, scaled to the list's
// height), however the list is made: strips of several widths and heights,
// copies that outlive the list they came from, and lists appended to lists
// of another size.
TEST(UiImageLists, EachImageIsItsPieceOfTheStripWhereverTheListGoes) {
  struct Case {
    int cx, cy;           // the list's image size
    int width, height;    // the strip's
    bool masked;
    int images;           // how many it yields
  };
  // Each strip is cut into pieces of the list's width, so 80 / 16 gives 5, and 40 / 16 gives 2
  // with 8 columns unused.
  const Case cases[] = {
      {16, 16, 80, 16, true, 5},
      {16, 16, 40, 16, false, 2},   // a part narrower than an image is left out
      {16, 16, 48, 10, true, 3},    // short strips are stretched to the list's height
      {16, 15, 32, 20, true, 2},    // tall ones cut to it
      {16, 16, 15, 16, true, 0},    // narrower than one image: nothing
  };
  const QRgb white = qRgb(255, 255, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " into " << c.cx << "x" << c.cy);
    // Opaque, every pixel its own colour, white here and there for the mask.
    QImage source(c.width, c.height, QImage::Format_RGB32);
    // Red carries x and green carries y, so a piece cut from the wrong place cannot match. The
    // values stay below 255 (79 for red, 19 * 9 = 171 for green), so no other pixel is white by
    // accident.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) source.setPixel(x, y, (x + y) % 7 == 0 ? white : qRgb(x, y * 9, 200 - x));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buf, "PNG"));
    const std::span bytes(reinterpret_cast<const unsigned char*>(png.data()), static_cast<std::size_t>(png.size()));

    // Works out the picture independently of ImageList. The steps keep their order: cut to the
    // list's height, stretch if the strip was shorter, and only then scale to the size asked for,
    // since scaling in two steps can pick other pixels than scaling in one.
    const auto expected = [&](int index, int cx, int cy) {
      QImage piece = source.convertToFormat(QImage::Format_ARGB32).copy(index * c.cx, 0, c.cx, std::min(c.cy, c.height));
      if (piece.height() != c.cy) piece = piece.scaled(c.cx, c.cy);
      if (piece.size() != QSize(cx, cy)) piece = piece.scaled(cx, cy);
      // QImage's default scaling copies pixels without blending, so white is still exactly white
      // here. Masked pixels become 0 in colour as well as alpha, because the comparison looks at
      // both.
      if (c.masked) {
        for (int y = 0; y < piece.height(); ++y)
          for (int x = 0; x < piece.width(); ++x)
            if ((piece.pixel(x, y) & 0xFFFFFF) == (white & 0xFFFFFF)) piece.setPixel(x, y, 0);
      }
      return piece;
    };
    const auto drawn = [](const ImageList& list, int index) {
      // QImages of different formats never compare equal, so both sides are brought to ARGB32.
      return Pixmap(list, index).toImage().convertToFormat(QImage::Format_ARGB32);
    };

    auto list = std::make_unique<ImageList>(c.cx, c.cy);
    const int first = c.masked ? list->AddStrip(bytes, RGB(255, 255, 255)) : list->AddStrip(bytes);
    // A strip that is too narrow reports -1 and not the index 0 it would have started at.
    EXPECT_EQ(first, c.images ? 0 : -1);
    ASSERT_EQ(list->GetImageCount(), c.images);
    for (int i = 0; i < c.images; ++i) EXPECT_EQ(drawn(*list, i), expected(i, c.cx, c.cy)) << "image " << i;

    ImageList copy(*list);
    ImageList bigger(24, 24);
    // Append also returns the first new index, and -1 when the source list is empty.
    EXPECT_EQ(bigger.Append(*list), c.images ? 0 : -1);
    list.reset();   // the copies keep their own pictures
    ASSERT_EQ(copy.GetImageCount(), c.images);
    ASSERT_EQ(bigger.GetImageCount(), c.images);
    // The appended images are expected at 24 by 24, the size of the receiving list, and not at the
    // size they came with.
    for (int i = 0; i < c.images; ++i) {
      EXPECT_EQ(drawn(copy, i), expected(i, c.cx, c.cy)) << "copy, image " << i;
      EXPECT_EQ(drawn(bigger, i), expected(i, 24, 24)) << "appended, image " << i;
    }
    EXPECT_TRUE(Pixmap(copy, c.images).isNull());
  }
}

}  // namespace
