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
  explicit ElementItem(IBasic* e) : QTreeWidgetItem(kElementItemType), element(e) {}
  IBasic* element;
  ShownChildren children;
};

ElementItem& Item(QTreeWidgetItem* item) { return *static_cast<ElementItem*>(item); }

// Deletes the children of `parent` from `from` on, the last first, and
// their entries beside them.
void Trim(QTreeWidgetItem* parent, ShownChildren& shown, int from) {
  for (int i = parent->childCount() - 1; i >= from; --i) delete parent->takeChild(i);
  if (shown.size() > static_cast<std::size_t>(from)) shown.resize(static_cast<std::size_t>(from));
}

}  // namespace

IBasic* ElementOf(const QTreeWidgetItem* item) {
  if (!item || item->type() != kElementItemType) return nullptr;
  return static_cast<const ElementItem*>(item)->element;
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

ShownChildren& CTreeFiller::ChildrenOf(QTreeWidgetItem* parent) {
  return parent && parent != tree_->invisibleRootItem() ? Item(parent).children : top_;
}

ShownElement* CTreeFiller::ShownOf(QTreeWidgetItem* item) {
  if (!tree_ || !item || item->type() != kElementItemType || item->treeWidget() != tree_) return nullptr;
  QTreeWidgetItem* parent = item->parent();
  ShownChildren& shown = ChildrenOf(parent);
  const int index = parent ? parent->indexOfChild(item) : tree_->indexOfTopLevelItem(item);
  if (index < 0 || static_cast<std::size_t>(index) >= shown.size()) return nullptr;
  return &shown[static_cast<std::size_t>(index)];
}

const ShownElement* CTreeFiller::Shown(QTreeWidgetItem* item) { return ShownOf(item); }

void CTreeFiller::Show(QTreeWidgetItem* item, ShownElement& shown, LONG type, LONG icon, LONG overlay, BSTR text) {
  const std::u16string_view now = kvo::com::BstrView(text);
  if (shown.text != now) {
    shown.text.assign(now);
    item->setText(0, QString::fromUtf16(now.data(), static_cast<qsizetype>(now.size())));
  }
  if (shown.icon != icon || shown.overlay != overlay) {
    shown.icon = icon;
    shown.overlay = overlay;
    if (icons_) icons_->SetItemIcon(item, icon, overlay);
  }
  const bool bold = Bold(type);
  if (shown.bold != bold) {
    shown.bold = bold;
    QFont font = item->font(0);
    font.setBold(bold);
    item->setFont(0, font);
  }
}

void CTreeFiller::RefreshItem(QTreeWidgetItem* item) {
  ShownElement* shown = ShownOf(item);
  if (!shown || !shown->element) return;
  LONG type = 0, flags = 0, icon = 0, overlay = 0;
  Bstr text;
  IBasic* child = nullptr;
  IBasic* sibling = nullptr;
  if (FAILED(shown->element->GetTreeInfo(mode_, &type, &flags, &icon, &overlay, text.Out(), &child, &sibling))) return;
  Show(item, *shown, type, icon, overlay, text.Get());
}

QTreeWidgetItem* CTreeFiller::ItemAt(QTreeWidgetItem* parent, ShownChildren& shown, int index, IBasic* element,
                                     bool& made) {
  made = false;
  const auto at = static_cast<std::size_t>(index);
  if (at < shown.size()) {
    if (shown[at].element == element) return parent->child(index);
    const std::size_t end = std::min(shown.size(), at + 1 + kLookAhead);
    for (std::size_t j = at + 1; j < end; ++j) {
      if (shown[j].element != element) continue;
      for (std::size_t k = j; k-- > at;) delete parent->takeChild(static_cast<int>(k));
      shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(at), shown.begin() + static_cast<std::ptrdiff_t>(j));
      return parent->child(index);
    }
  }
  // A new item gets its text, icon and children before it joins a tree
  // shown in a pane: each change to an item in the pane's tree goes
  // through the view's model, but an item not yet in it is plain data.
  // Under a new parent it goes in at once, since that parent is not in
  // the pane's tree yet either.
  auto* item = new ElementItem(element);
  if (!parent->treeWidget() && parent != tree_->invisibleRootItem()) parent->insertChild(index, item);
  ShownElement entry;
  entry.element = element;
  shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  made = true;
  return item;
}

namespace {

// An element's tree stamp; false when it has none to give.
bool StampOf(IBasic* element, ULONGLONG& stamp, bool& readAlways) {
  readAlways = true;
  ComPtr<ITreeStamp> stamped;
  if (!element || FAILED(element->QueryInterface(ITreeStamp::iid, stamped.PutVoid())) || !stamped) return false;
  const HRESULT hr = stamped->GetTreeStamp(&stamp);
  if (FAILED(hr)) return false;
  readAlways = hr != S_OK;
  return true;
}

}  // namespace

void CTreeFiller::Fill() {
  expand_.clear();
  if (!tree_) return;
  ComPtr<IBasic> start = StartElement();
  if (!start) {
    tree_->clear();
    top_.clear();
    topSeen_.valid = false;
    return;
  }
  // A new mode word or document can change what every element shows.
  const bool sameWalk = topSeen_.valid && topSeen_.mode == mode_ && topSeen_.doc == doc_;
  // The stamp of the element above the top level covers the whole pane.
  // It is read before anything below it, so a change made while the fill
  // runs moves it again for the next fill.
  ComPtr<IBasic> above;
  start->get_Parent(above.ReleaseAndGetAddressOf());
  // What it shows itself is not in the pane, so it need not vouch for that.
  ULONGLONG topStamp = 0;
  bool aboveShowsMore = true;
  const bool topStamped = StampOf(above.Get(), topStamp, aboveShowsMore);
  if (sameWalk && topSeen_.start == start.Get() && topStamped && topSeen_.stamped && topStamp == topSeen_.stamp &&
      !topSeen_.volatileBelow)
    return;

  // One level per open chain of siblings: no recursion, however deep or
  // long the project.
  struct Level {
    QTreeWidgetItem* parent;
    ShownChildren* shown;
    IBasic* next;
    int index;
    ShownElement* owner;  // the entry of the parent item; null at the top
    bool attach;          // the parent item joins the item above once its children are made
    ULONGLONG stamp;      // the owner's stamp when its children were read
    bool stamped;
    bool volatileBelow;   // something in the chain is read on every fill
  };
  std::vector<Level> levels{
      {tree_->invisibleRootItem(), &top_, start.Get(), 0, nullptr, false, topStamp, topStamped, false}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.next) {
      // Items after the last element shown here hold elements no longer here.
      Trim(level.parent, *level.shown, level.index);
      const Level done = level;
      levels.pop_back();
      if (done.attach) levels.back().parent->insertChild(levels.back().index - 1, done.parent);
      if (done.owner) {
        done.owner->seen = done.stamp;
        done.owner->seenValid = done.stamped;
        done.owner->volatileBelow = done.volatileBelow;
        levels.back().volatileBelow = levels.back().volatileBelow || done.volatileBelow;
      } else {
        topSeen_ = {true, start.Get(), done.stamped, done.stamp, done.volatileBelow, mode_, doc_};
      }
      continue;
    }
    IBasic* element = level.next;
    ULONGLONG stamp = 0;
    bool readAlways = true;
    const bool stamped = StampOf(element, stamp, readAlways);
    QTreeWidgetItem* parent = level.parent;
    ShownChildren& shown = *level.shown;
    IBasic* child = nullptr;
    IBasic* sibling = nullptr;
    QTreeWidgetItem* item = nullptr;
    bool made = false;
    int index = level.index;
    const auto at = static_cast<std::size_t>(index);
    if (sameWalk && stamped && at < shown.size() && shown[at].element == element && shown[at].shownValid &&
        shown[at].shownStamp == stamp) {
      // Nothing it shows moved since it was read: only the walk goes on.
      // Like the tree information, the walk holds no references: the
      // tree holds the elements while the fill runs.
      ComPtr<IBasic> first, next;
      element->get_Child(first.ReleaseAndGetAddressOf());
      element->get_Sibling(next.ReleaseAndGetAddressOf());
      child = first.Get();
      sibling = next.Get();
      level.next = sibling;
      ++level.index;
      item = parent->child(index);
      if (readAlways) level.volatileBelow = true;
    } else {
      LONG type = 0, flags = 0, icon = 0, overlay = 0;
      Bstr text;
      if (FAILED(element->GetTreeInfo(mode_, &type, &flags, &icon, &overlay, text.Out(), &child, &sibling))) {
        level.next = nullptr;
        continue;
      }
      level.next = sibling;
      // What an element the pane leaves out shows does not count: only
      // its type and link, which a stamp covers (an element without one
      // is read every time).
      if (!Accepts(type) || !Shows(element, type)) {
        if (!stamped) level.volatileBelow = true;
        continue;
      }
      if (readAlways) level.volatileBelow = true;
      index = level.index++;
      item = ItemAt(parent, shown, index, element, made);
      if (made && parent != tree_->invisibleRootItem()) {
        if (flags & kFlagVisible) {
          // Siblings made one after the other open their parent once.
          if (expand_.empty() || expand_.back() != parent) expand_.push_back(parent);
        } else if (parent->treeWidget()) {
          parent->setExpanded(false);  // a parent made in this fill starts closed
        }
      }
      ShownElement& entry = shown[static_cast<std::size_t>(index)];
      Show(item, entry, type, icon, overlay, text.Get());
      entry.shownStamp = stamp;
      entry.shownValid = stamped;
    }
    // A new item not yet in any tree (its parent is in the pane's).
    const bool detached = made && !item->parent() && !item->treeWidget();
    ShownElement& entry = shown[static_cast<std::size_t>(index)];
    if (child) {
      // Children read before, under an element whose stamp has not moved
      // since, still show what they showed.
      const bool unchanged = sameWalk && !made && entry.hasChildren && entry.seenValid && stamped &&
                             entry.seen == stamp && !entry.volatileBelow;
      entry.hasChildren = true;
      if (!unchanged) {
        levels.push_back({item, &Item(item).children, child, 0, &entry, detached, stamp, stamped, false});
        continue;
      }
    } else {
      entry.seenValid = false;
      entry.volatileBelow = false;
      if (entry.hasChildren) {
        entry.hasChildren = false;
        Trim(item, Item(item).children, 0);
      }
    }
    if (detached) parent->insertChild(index, item);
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
