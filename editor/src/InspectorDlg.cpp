/*
 * Shows and edits the raw properties of one element at a time, beside a tree that loads its
 * branches on demand. Opening the dialog, selecting a tree item, rebuilding the tree and a
 * successful apply all end in ShowElement, which fills the fields and moves the tree selection to
 * match. Edits, flag toggles included, stay in the controls until ApplyChanges writes them to the
 * element in shown_. Tree items carry bare pointers that held_ keeps valid, and filling_ mutes the
 * tree's notifications while code changes it.
 */
#include "kvo/editor/InspectorDlg.h"

#include <QWidget>

#include <cstdio>
#include <functional>

#include "kvo/com/Bstr.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/registry/Registry.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/MessageBox.h"

namespace kvo::editor {

namespace ui = kvo::ui;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using ui::ControlKind;
using ui::ControlTemplate;

// The index is the bit number in the element's flags, so the order must not change: entry 3,
// "Delete", is the bit 0x8.
const char* const kFlagNames[32] = {
    "Visible",        "Static data", "Edit static data", "Delete",          "Insert",     "Lock edit static date",
    "Move",           "Copy",        "Sort",             "Breakpoint",      "Selected",   "Deleted!",
    "Select on debug", "Show Value always", "Prepend default text", "Prepend operation", "Read", "Write",
    "System resource", "Edit value", "Edit text",        "Edit note",       "Lock edit note", "Logging On",
    "Disable sim",    "Lock sort",   "Lock move",        "Lock copy",       "Lock delete", "Lock insert",
    "Lock edit val",  "Lock edit text"};

namespace {

constexpr const char* kDummy = "dummy";
// Labels start at 145 and full-width fields run from 192 to 322, the right edge that the paired
// fields below also keep.
constexpr int kLabelX = 145, kFieldX = 192, kFieldWidth = 130;

ui::DialogTemplate Template() {
  using namespace inspector;
  using namespace ui::style;
  std::vector<ControlTemplate> c;
  c.emplace_back(Tree, ControlKind::TreeView, "", 7, 7, 131, 236, Lines);
  const std::pair<int, const char*> texts[] = {{Text, "Text"},           {DefaultText, "Default text"},
                                               {Note, "Note"},           {IniString, "Ini string"},
                                               {Value, "Value"},         {ComId, "COM id"}};
  // y is the running top of the next row: six text rows of 14 bring it from 7 to 91, two number
  // rows to 119 and six link rows of 13 to 197, which leaves room for the flags line above the
  // buttons at 229.
  int y = 7;
  for (const auto& [id, label] : texts) {
    c.emplace_back(ui::IDC_STATIC, ControlKind::Static, label, kLabelX, y + 2, 45, 9);
    c.emplace_back(id, ControlKind::Edit, "", kFieldX, y, kFieldWidth, 12);
    y += 14;
  }
  const std::pair<int, const char*> numbers[] = {{Icon, "Icon"}, {HelpId, "Help id"}, {Type, "Type"}, {MainType, "Main type"}};
  for (int i = 0; i < 4; ++i) {
    // Two pairs share a row: the even one has its field at 192 to 236, the odd one at 277 to 322.
    // Only the odd one moves y on.
    const int x = i % 2 == 0 ? kLabelX : 240;
    c.emplace_back(ui::IDC_STATIC, ControlKind::Static, numbers[i].second, x, y + 2, 36, 9);
    c.emplace_back(numbers[i].first, ControlKind::Edit, "", x + (i % 2 == 0 ? 47 : 37), y, i % 2 == 0 ? 44 : 45, 12);
    if (i % 2 == 1) y += 14;
  }
  const std::pair<int, const char*> links[] = {{Parent, "Parent"}, {PrevSibling, "Prev. sibling"}, {Sibling, "Sibling"},
                                               {Child, "Child"},   {Link, "Link"},                  {Link2, "Link 2"}};
  for (const auto& [id, label] : links) {
    c.emplace_back(ui::IDC_STATIC, ControlKind::Static, label, kLabelX, y + 1, 45, 9);
    c.emplace_back(id, ControlKind::Static, "-", kFieldX, y, kFieldWidth, 11, Border);
    y += 13;
  }
  c.emplace_back(ui::IDC_STATIC, ControlKind::Static, "Flags", kLabelX, y + 3, 45, 9);
  c.emplace_back(FlagsHex, ControlKind::Static, "", kFieldX, y + 1, 62, 11, Border);
  c.emplace_back(FlagsDecimal, ControlKind::Static, "", kFieldX + 66, y + 1, 64, 11, Border);
  c.emplace_back(Flags, ControlKind::ListBox, "", 330, 7, 123, 236);
  c.emplace_back(Apply, ControlKind::PushButton, "&Apply", kLabelX, 229, 56, 14, Default);
  c.emplace_back(UpdateTree, ControlKind::PushButton, "&Update Tree", 206, 229, 60, 14);
  c.emplace_back(ui::IDCANCEL, ControlKind::PushButton, "Close", 271, 229, 51, 14);
  return ui::DialogTemplate(TemplateId, "Inspector", 460, 250, std::move(c));
}

// Reads any text property through a pointer to its getter; with no element the result is empty,
// which lets ShowElement blank the fields without a special case.
std::string TextOf(IBasic* element, HRESULT (IBasic::*get)(BSTR*)) {
  Bstr text;
  if (element) (element->*get)(text.Out());
  return text.Ansi();
}

LONG NumberOf(IBasic* element, HRESULT (IBasic::*get)(LONG*)) {
  LONG value = 0;
  if (element) (element->*get)(&value);
  return value;
}

// The text naming a neighbour of the element, "-" when there is none.
std::string NeighbourText(IBasic* element, HRESULT (IBasic::*get)(IBasic**)) {
  ComPtr<IBasic> other;
  if (element) (element->*get)(other.ReleaseAndGetAddressOf());
  if (!other) return "-";
  return TextOf(other.Get(), &IBasic::get_Text);
}

// The returned pointer owns its reference, so a caller using only Get() may rely on it no longer
// than the full expression.
ComPtr<IBasic> Next(IBasic* element, HRESULT (IBasic::*get)(IBasic**)) {
  ComPtr<IBasic> next;
  if (element) (element->*get)(next.ReleaseAndGetAddressOf());
  return next;
}

}  // namespace

CInspectorDlg::CInspectorDlg(CDomaroDoc& doc, std::string profileRoot, const ui::ImageList* images, ui::Window* parent)
    : ui::Dialog(Template(), parent), doc_(doc), profileRoot_(std::move(profileRoot)), images_(images) {
  SetCommands({{inspector::Flags, ui::LBN_SELCHANGE, [this] { ToggleFlag(); }},
               {inspector::Apply, ui::AnyNotification, [this] { Apply(); }},
               {inspector::UpdateTree, ui::AnyNotification, [this] { UpdateTree(); }}});
  // Both notifications share one handler, which tells them apart by their code.
  SetNotifications({{inspector::Tree, ui::TVN_ITEMEXPANDED, [this](ui::Notify& n) { OnTreeItem(n); }},
                    {inspector::Tree, ui::TVN_SELCHANGED, [this](ui::Notify& n) { OnTreeItem(n); }}});
}

CInspectorDlg::~CInspectorDlg() {
  if (IsOpen()) DestroyWindow();
}

bool CInspectorDlg::Open() {
  if (!Create()) return false;
  if (QWidget* w = widget()) {
    w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    kvo::reg::Profile profile(profileRoot_);
    w->move(profile.GetProfileInt("Inspector", "left", 0), profile.GetProfileInt("Inspector", "top", 0));
    // Changing a window flag hides a Qt widget, so show comes after the flag and the move.
    w->show();
  }
  return true;
}

bool CInspectorDlg::IsOpen() const { return widget() && !IsEnded(); }

void CInspectorDlg::Raise() {
  if (QWidget* w = widget()) {
    w->show();
    w->raise();
    w->activateWindow();
  }
}

bool CInspectorDlg::OnInitDialog() {
  auto* flags = item<ui::ListBox>(inspector::Flags);
  // All 32 lines must exist before ShowElement runs, because it replaces them by index.
  for (int bit = 0; bit < 32; ++bit) flags->AddString(std::string("0 ") + kFlagNames[bit]);
  if (images_) item<ui::TreeView>(inspector::Tree)->SetImageList(images_);
  FillTree();
  ComPtr<IBasic> selected;
  // If nothing is selected or the object has no IBasic, selected stays null and the root is shown
  // instead.
  if (IUnknown* unknown = doc_.Frame().SelectedElement()) unknown->QueryInterface(IBasic::iid, selected.PutVoid());
  ShowElement(selected ? selected.Get() : doc_.Root());
  return true;
}

// Rebuilds the tree from the root with only the top level loaded. The items go before held_ is
// cleared, so none is left with a pointer to a released element.
void CInspectorDlg::FillTree() {
  auto* tree = item<ui::TreeView>(inspector::Tree);
  filling_ = true;
  tree->DeleteAllItems();
  held_.clear();
  ui::HTREEITEM top = tree->InsertItem("dummy element", -1, -1, nullptr, ui::TreeView::TVI_LAST());
  AddChain(doc_.Root(), top);
  tree->Expand(top, ui::TVE_EXPAND);
  filling_ = false;
}

void CInspectorDlg::AddChain(IBasic* first, ui::HTREEITEM parent) {
  auto* tree = item<ui::TreeView>(inspector::Tree);
  for (ComPtr<IBasic> element(first); element; element = Next(element.Get(), &IBasic::get_Sibling)) {
    const int icon = static_cast<int>(NumberOf(element.Get(), &IBasic::get_Icon));
    ui::HTREEITEM node = tree->InsertItem(TextOf(element.Get(), &IBasic::get_Text), icon, icon, parent,
                                      ui::TreeView::TVI_LAST());
    // The items keep the elements alive: a project opened meanwhile leaves
    // no item pointing at an element that went.
    held_.push_back(element);
    tree->SetItemData(node, reinterpret_cast<std::intptr_t>(element.Get()));
    if (Next(element.Get(), &IBasic::get_Child)) tree->InsertItem(kDummy, -1, -1, node, ui::TreeView::TVI_LAST());
  }
}

void CInspectorDlg::OpenItem(ui::HTREEITEM node) {
  auto* tree = item<ui::TreeView>(inspector::Tree);
  ui::HTREEITEM child = tree->GetChildItem(node);
  if (!child || tree->GetItemData(child) != 0 || tree->GetItemText(child) != kDummy) return;
  filling_ = true;
  tree->DeleteItem(child);
  auto* element = reinterpret_cast<IBasic*>(tree->GetItemData(node));
  // The temporary from Next lives until AddChain returns, and AddChain takes its own reference to
  // each element.
  AddChain(Next(element, &IBasic::get_Child).Get(), node);
  // filling_ is a plain flag, not a counter: calling this inside another filling section would end
  // that section's muting early.
  filling_ = false;
}

// Searches depth first through from, its later siblings and their descendants, loading each
// unopened branch on the way. A search that finds nothing therefore loads the whole tree. The
// element must not be null, since the top item is given no item data.
ui::HTREEITEM CInspectorDlg::FindItem(ui::HTREEITEM from, IBasic* element) {
  auto* tree = item<ui::TreeView>(inspector::Tree);
  for (ui::HTREEITEM node = from; node; node = tree->GetNextSiblingItem(node)) {
    if (reinterpret_cast<IBasic*>(tree->GetItemData(node)) == element) return node;
    OpenItem(node);
    if (ui::HTREEITEM found = FindItem(tree->GetChildItem(node), element)) return found;
  }
  return nullptr;
}

void CInspectorDlg::ShowElement(IBasic* element) {
  using namespace inspector;
  // Recorded first, as ApplyChanges later writes to this element. Null is allowed: texts become
  // empty, numbers 0 and neighbours "-", and the tree selection stays as it is.
  shown_ = element;
  IBasic* e = element;
  SetItemText(Text, TextOf(e, &IBasic::get_Text));
  SetItemText(DefaultText, TextOf(e, &IBasic::get_DefaultText));
  SetItemText(Note, TextOf(e, &IBasic::get_Note));
  SetItemText(IniString, TextOf(e, &IBasic::get_IniString));
  SetItemText(Value, TextOf(e, &IBasic::get_Value));
  SetItemText(ComId, TextOf(e, &IBasic::get_COM_ID));
  SetItemInt(Icon, NumberOf(e, &IBasic::get_Icon));
  SetItemInt(HelpId, NumberOf(e, &IBasic::get_HelpID));
  SetItemInt(Type, NumberOf(e, &IBasic::get_type));
  SetItemInt(MainType, NumberOf(e, &IBasic::get_MainType));
  SetItemText(Parent, NeighbourText(e, &IBasic::get_Parent));
  SetItemText(PrevSibling, NeighbourText(e, &IBasic::get_PrevSibling));
  SetItemText(Sibling, NeighbourText(e, &IBasic::get_Sibling));
  SetItemText(Child, NeighbourText(e, &IBasic::get_Child));
  SetItemText(Link, NeighbourText(e, &IBasic::get_Link));
  SetItemText(Link2, NeighbourText(e, &IBasic::get_Link2));
  const LONG flags = NumberOf(e, &IBasic::get_flags);
  char text[32];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(flags));
  SetItemText(FlagsHex, text);
  std::snprintf(text, sizeof text, "%d", static_cast<int>(flags));
  SetItemText(FlagsDecimal, text);
  auto* list = item<ui::ListBox>(Flags);
  for (int bit = 0; bit < 32; ++bit) {
    // The leading digit is the bit's state, and FlagsOfList reads it back. Flags of 9 give "1
    // Visible" and "1 Delete", with 0 on the other lines. The unsigned cast keeps the shift free
    // of sign bits.
    std::snprintf(text, sizeof text, "%X ", (static_cast<unsigned>(flags) >> bit) & 1u);
    list->DeleteString(bit);
    list->InsertString(bit, std::string(text) + kFlagNames[bit]);
  }
  // The element's item, when the tree holds it, is the selected one.
  auto* tree = item<ui::TreeView>(Tree);
  // When the user picked the item in the tree it is already selected, so the search and the branch
  // loading are skipped.
  if (element && reinterpret_cast<IBasic*>(tree->GetItemData(tree->GetSelectedItem())) != element) {
    if (ui::HTREEITEM node = FindItem(tree->GetRootItem(), element)) {
      // Set only after FindItem, whose calls to OpenItem clear the flag; otherwise SelectItem
      // would notify OnTreeItem and show the element again.
      filling_ = true;
      tree->SelectItem(node);
      tree->EnsureVisible(node);
      filling_ = false;
    }
  }
}

LONG CInspectorDlg::FlagsOfList() const {
  auto* list = item<ui::ListBox>(inspector::Flags);
  std::uint32_t flags = 0;
  for (int bit = 0; bit < 32 && bit < list->GetCount(); ++bit) {
    if (list->GetItemText(bit).starts_with('1')) flags |= 1u << bit;
  }
  return static_cast<LONG>(flags);
}

// Writes the fields to the shown element in the order listed and stops at the first refusal;
// values written before it stay in the element. Without an element it returns false and leaves
// refused untouched.
bool CInspectorDlg::ApplyChanges(HRESULT* refused) {
  using namespace inspector;
  IBasic* e = shown_.Get();
  if (!e) return false;
  auto text = [&](int id) { return Bstr::FromAnsi(GetItemText(id)); };
  const std::function<HRESULT()> writes[] = {
      [&] { return e->put_Text(text(Text).Get()); },
      [&] { return e->put_DefaultText(text(DefaultText).Get()); },
      [&] { return e->put_IniString(text(IniString).Get()); },
      [&] { return e->put_Note(text(Note).Get()); },
      [&] { return e->put_Value(text(Value).Get()); },
      [&] { return e->put_COM_ID(text(ComId).Get()); },
      [&] { return e->put_type(GetItemInt(Type)); },
      [&] { return e->put_MainType(GetItemInt(MainType)); },
      [&] { return e->put_Icon(GetItemInt(Icon)); },
      [&] { return e->put_HelpID(GetItemInt(HelpId)); },
      [&] { return e->put_flags(FlagsOfList()); },
  };
  for (const auto& write : writes) {
    if (const HRESULT hr = write(); FAILED(hr)) {
      if (refused) *refused = hr;
      return false;
    }
  }
  // Reads everything back, so the controls show what the element now reports rather than what was
  // typed. After a refusal this is skipped and the typed values remain.
  ShowElement(e);
  return true;
}

void CInspectorDlg::ToggleFlag() {
  // A chosen line toggles; the selection goes so the same line can toggle again.
  auto* list = item<ui::ListBox>(inspector::Flags);
  const int line = list->GetCurSel();
  if (line >= 0) {
    std::string text = list->GetItemText(line);
    // Only the list line changes here; the element gets the new flags with the next apply.
    text[0] = text[0] == '1' ? '0' : '1';
    list->DeleteString(line);
    list->InsertString(line, text);
    list->SetCurSel(-1);
  }
}

void CInspectorDlg::Apply() {
  HRESULT refused = S_OK;
  // ApplyChanges also returns false when no element is shown, and that case stays silent.
  if (!ApplyChanges(&refused) && shown_) {
    char text[96];
    std::snprintf(text, sizeof text, "The element refused the change (error %08X).", static_cast<unsigned>(refused));
    ui::MessageBox(text, "Inspector", ui::MB_OK | ui::MB_ICONEXCLAMATION, this);
  }
}

void CInspectorDlg::UpdateTree() {
  // This reference keeps the element alive across the refresh and the clearing of held_.
  // ShowElement then finds its item in the new tree, opening branches as needed; if the element is
  // no longer there, the fields still show it but no item is selected.
  ComPtr<IBasic> shown = shown_;
  doc_.Refresh(hint::Rebuild);
  FillTree();
  ShowElement(shown.Get());
}

// While the tree is filled its own notifications change nothing.
void CInspectorDlg::OnTreeItem(ui::Notify& n) {
  if (filling_ || !n.item) return;
  if (n.code == ui::TVN_ITEMEXPANDED) {
    // Expanding only loads children; the fields change on selection alone. The top item has no
    // element, so selecting it keeps the current one shown.
    OpenItem(n.item);
  } else if (auto* element = reinterpret_cast<IBasic*>(item<ui::TreeView>(inspector::Tree)->GetItemData(n.item))) {
    ShowElement(element);
  }
}

void CInspectorDlg::SavePosition() {
  if (QWidget* w = widget()) {
    kvo::reg::Profile profile(profileRoot_);
    profile.WriteProfileInt("Inspector", "left", w->x());
    profile.WriteProfileInt("Inspector", "top", w->y());
  }
}

void CInspectorDlg::OnCancel() {
  // The position is read from the widget, so it must be saved before the window is destroyed. Open
  // reads the same two profile entries, with 0 as default.
  SavePosition();
  DestroyWindow();
}

void CInspectorDlg::OnDestroy() {
  // Drops the references so that a closed inspector keeps no elements alive.
  held_.clear();
  shown_ = nullptr;
  ui::Dialog::OnDestroy();
}

}  // namespace kvo::editor
