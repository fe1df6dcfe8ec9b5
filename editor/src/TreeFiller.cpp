#include "kvo/editor/TreeFiller.h"

#include <QFont>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>

#include "kvo/com/Bstr.h"
#include "kvo/editor/DomaroDoc.h"

namespace kvo::editor {

using kvo::com::Bstr;
using kvo::com::ComPtr;

namespace {

constexpr int kElementItemType = QTreeWidgetItem::UserType + 20;
// How far a fill looks among the following items for an element's item
// before it makes a new one (an edit moves or removes few items at once).
constexpr int kLookAhead = 64;
constexpr LONG kFlagVisible = 0x1;

class ElementItem : public QTreeWidgetItem {
 public:
  ElementItem() : QTreeWidgetItem(kElementItemType) {}
  ElementItemData data;
};

// Every item of a pane is an element item: the fill reads them without
// asking (it touches each item once or twice per fill, so every read of
// item memory counts).
ElementItemData& Data(QTreeWidgetItem* item) { return static_cast<ElementItem*>(item)->data; }

// Deletes the children of `parent` from `from` on, the last first.
void Trim(QTreeWidgetItem* parent, int from) {
  for (int i = parent->childCount() - 1; i >= from; --i) delete parent->takeChild(i);
}

}  // namespace

IBasic* ElementOf(const QTreeWidgetItem* item) {
  if (!item || item->type() != kElementItemType) return nullptr;
  return static_cast<const ElementItem*>(item)->data.element;
}

ElementItemData* DataOf(QTreeWidgetItem* item) {
  if (!item || item->type() != kElementItemType) return nullptr;
  return &static_cast<ElementItem*>(item)->data;
}

QTreeWidgetItem* NewElementItem(std::u16string_view placeholder) {
  auto* item = new ElementItem();
  item->setText(0, QString::fromUtf16(placeholder.data(), static_cast<qsizetype>(placeholder.size())));
  item->data.text = placeholder;
  return item;
}

// ---------------------------------------------------------------------------

CTypeList::CTypeList(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    LONG value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (value < 100000000) value = value * 10 + (text[i] - '0');
      ++i;
    }
    types_.push_back(value);
    if (i >= text.size()) break;
    const char separator = text[i];
    if (separator != ',' && separator != ':' && separator != ';' && separator != '.') break;
    ++i;
  }
}

CTreeFiller::CTreeFiller(std::string_view typeList) {
  const CTypeList list(typeList);
  for (LONG type : list.Types()) {
    if (type >= 0 && type < kMaxType) types_.set(static_cast<std::size_t>(type));
  }
}

void CTreeFiller::Attach(QTreeWidget* tree, ItemIcons* icons, CDomaroDoc* doc) {
  tree_ = tree;
  icons_ = icons;
  doc_ = doc;
  mode_ = doc ? kvo::doc::ModeWord(doc->ModeBits()) : kvo::doc::ModeWord(0xFFFF);
}

void CTreeFiller::Show(QTreeWidgetItem* item, LONG type, LONG icon, LONG overlay, BSTR text) {
  ElementItemData* data = &Data(item);
  const std::u16string_view shown = kvo::com::BstrView(text);
  if (data->text != shown) {
    data->text.assign(shown);
    item->setText(0, QString::fromUtf16(shown.data(), static_cast<qsizetype>(shown.size())));
  }
  if (data->icon != icon || data->overlay != overlay) {
    data->icon = icon;
    data->overlay = overlay;
    if (icons_) icons_->SetItemIcon(item, icon, overlay);
  }
  const bool bold = Bold(type);
  if (data->bold != bold) {
    data->bold = bold;
    QFont font = item->font(0);
    font.setBold(bold);
    item->setFont(0, font);
  }
}

void CTreeFiller::RefreshItem(QTreeWidgetItem* item) {
  IBasic* element = ElementOf(item);
  if (!element) return;
  LONG type = 0, flags = 0, icon = 0, overlay = 0;
  Bstr text;
  IBasic* child = nullptr;
  IBasic* sibling = nullptr;
  if (FAILED(element->GetTreeInfo(mode_, &type, &flags, &icon, &overlay, text.Out(), &child, &sibling))) return;
  Show(item, type, icon, overlay, text.Get());
}

QTreeWidgetItem* CTreeFiller::ItemAt(QTreeWidgetItem* parent, int index, IBasic* element, bool& made) {
  made = false;
  const int count = parent->childCount();
  if (index < count) {
    QTreeWidgetItem* there = parent->child(index);
    if (Data(there).element == element) return there;
    const int end = std::min(count, index + 1 + kLookAhead);
    for (int j = index + 1; j < end; ++j) {
      if (Data(parent->child(j)).element != element) continue;
      for (int k = j - 1; k >= index; --k) delete parent->takeChild(k);
      return parent->child(index);
    }
  }
  QTreeWidgetItem* item = NewElementItem(index == 0 ? u"empty child" : u"empty sibling");
  parent->insertChild(index, item);
  Data(item).element = element;
  made = true;
  return item;
}

void CTreeFiller::Fill() {
  expand_.clear();
  if (!tree_) return;
  ComPtr<IBasic> start = StartElement();
  if (!start) {
    tree_->clear();
    return;
  }
  // One level per open chain of siblings: no recursion, however deep or
  // long the project.
  struct Level {
    QTreeWidgetItem* parent;
    IBasic* next;
    int index;
  };
  std::vector<Level> levels{{tree_->invisibleRootItem(), start.Get(), 0}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.next) {
      // Items after the last element shown here hold elements no longer here.
      Trim(level.parent, level.index);
      levels.pop_back();
      continue;
    }
    IBasic* element = level.next;
    LONG type = 0, flags = 0, icon = 0, overlay = 0;
    Bstr text;
    IBasic* child = nullptr;
    IBasic* sibling = nullptr;
    if (FAILED(element->GetTreeInfo(mode_, &type, &flags, &icon, &overlay, text.Out(), &child, &sibling))) {
      level.next = nullptr;
      continue;
    }
    level.next = sibling;
    if (!Accepts(type) || !Shows(element, type)) continue;
    QTreeWidgetItem* parent = level.parent;
    bool made = false;
    QTreeWidgetItem* item = ItemAt(parent, level.index++, element, made);
    if (made && parent != tree_->invisibleRootItem()) {
      if (flags & kFlagVisible) expand_.push_back(parent);
      else parent->setExpanded(false);
    }
    Show(item, type, icon, overlay, text.Get());
    if (child) levels.push_back({item, child, 0});
    else Trim(item, 0);
  }
  for (QTreeWidgetItem* item : expand_) item->setExpanded(true);
  expand_.clear();
}

// ---------------------------------------------------------------------------

ComPtr<IBasic> CInstallTreeFiller::StartElement() const {
  ComPtr<IBasic> first;
  if (doc_ && doc_->Root()) doc_->Root()->get_Child(first.ReleaseAndGetAddressOf());
  return first;
}

bool CInstallTreeFiller::Shows(IBasic* element, LONG type) const {
  if (type < 35 || type > 37) return true;
  ComPtr<IBasic> link;
  element->get_Link(link.ReleaseAndGetAddressOf());
  return link != nullptr;
}

ComPtr<IBasic> CProgramTreeFiller::StartElement() const {
  return ComPtr<IBasic>(doc_ ? doc_->Function() : nullptr);
}

bool CProgramTreeFiller::Bold(LONG type) const {
  return (type >= 30 && type <= 33) || type == 39 || type == 40 || type == 49 || (type >= 51 && type <= 54);
}

}  // namespace kvo::editor
