#pragma once
// What a tree pane shows: a list of element types, and the fillers that walk
// the element tree and keep a pane's items in step with the elements.
//
// A fill reads the elements of a chain of siblings only when the tree stamp
// of the element above them moved since the pane last read them (or when
// one of them cannot tell), reads an element's tree information only when
// its own stamp moved, and touches items only where something changed:
// an item whose element is still at its place keeps its selection,
// expansion and children. A fill after no change costs one stamp per pane.

#include <bitset>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace kvo::editor {

class CDomaroDoc;

// Element type numbers read from a text: a decimal number, then one of
// ",", ":", ";" or "." and the next number, and so on. Reading stops at the
// end or at a part that does not begin with a number.
class CTypeList {
 public:
  explicit CTypeList(std::string_view text);
  const std::vector<LONG>& Types() const { return types_; }

 private:
  std::vector<LONG> types_;
};

// What an item shows of its element, kept beside the items in the order of
// their parent's children, so that a fill compares one compact list per
// level instead of reading every item (the items lie all over memory).
struct ShownElement {
  IBasic* element = nullptr;  // no reference held
  std::u16string text;
  LONG icon = -1;
  LONG overlay = 0;
  bool bold = false;
  bool hasChildren = false;  // the item has child items
  // The element's tree stamp when its children were last read (valid only
  // with `seenValid`), and whether something at or below them is read on
  // every fill all the same.
  ULONGLONG seen = 0;
  bool seenValid = false;
  bool volatileBelow = false;
  // The element's stamp when its tree information was last read (valid
  // only with `shownValid`): while it stays, the item shows what it showed.
  ULONGLONG shownStamp = 0;
  bool shownValid = false;
};
using ShownChildren = std::vector<ShownElement>;

// The element of an item (null for none).
IBasic* ElementOf(const QTreeWidgetItem* item);

// Shows an element's icon with its overlay on an item.
class ItemIcons {
 public:
  virtual void SetItemIcon(QTreeWidgetItem* item, LONG icon, LONG overlay) = 0;

 protected:
  ~ItemIcons() = default;
};

class CTreeFiller {
 public:
  explicit CTreeFiller(std::string_view typeList);
  virtual ~CTreeFiller() = default;

  // Attaches the filler to a pane's tree: the document, and the mode word
  // read now.
  void Attach(QTreeWidget* tree, ItemIcons* icons, CDomaroDoc* doc);
  // Fills the tree from the start element; without one the tree is emptied.
  void Fill();
  // Text, image and overlay of one item brought up to date from its element.
  void RefreshItem(QTreeWidgetItem* item);
  // The pane was emptied (or will show another filler's items).
  void Forget() {
    top_.clear();
    topSeen_.valid = false;
  }
  // What an item shows (null for an item not of this filler).
  const ShownElement* Shown(QTreeWidgetItem* item);

  bool Accepts(LONG type) const { return type >= 0 && type < kMaxType && types_.test(static_cast<size_t>(type)); }
  LONG Mode() const { return mode_; }

 protected:
  virtual kvo::com::ComPtr<IBasic> StartElement() const = 0;
  // The extra rule of the filler: false refuses an element of an accepted type.
  virtual bool Shows(IBasic*, LONG) const { return true; }
  // The extra style of an item.
  virtual bool Bold(LONG) const { return false; }
  CDomaroDoc* doc_ = nullptr;

 private:
  static constexpr LONG kMaxType = 1024;
  // The item for `element` at `index` among the children of `parent`:
  // the one there when it holds the element; else a later sibling that
  // holds it (the ones between hold elements no longer here and go);
  // else a new item. `made` tells whether a new one was made.
  QTreeWidgetItem* ItemAt(QTreeWidgetItem* parent, ShownChildren& shown, int index, IBasic* element, bool& made);
  void Show(QTreeWidgetItem* item, ShownElement& shown, LONG type, LONG icon, LONG overlay, BSTR text);
  // The list beside the children of an item (the top level's for null).
  ShownChildren& ChildrenOf(QTreeWidgetItem* parent);
  ShownElement* ShownOf(QTreeWidgetItem* item);

  std::bitset<kMaxType> types_;
  QTreeWidget* tree_ = nullptr;
  ItemIcons* icons_ = nullptr;
  LONG mode_ = 0;
  std::vector<QTreeWidgetItem*> expand_;
  ShownChildren top_;
  // What the last fill read of the top level: the start element, the stamp
  // of the element above it, and what the stamps of the walk depend on.
  struct TopSeen {
    bool valid = false;
    IBasic* start = nullptr;  // no reference held
    bool stamped = false;     // the element above has a stamp, `stamp`
    ULONGLONG stamp = 0;
    bool volatileBelow = false;
    LONG mode = 0;
    CDomaroDoc* doc = nullptr;
  } topSeen_;
};

// Configuration view: the whole top level of the project; types 35, 36
// and 37 only when they have a link.
class CInstallTreeFiller final : public CTreeFiller {
 public:
  using CTreeFiller::CTreeFiller;

 protected:
  kvo::com::ComPtr<IBasic> StartElement() const override;
  bool Shows(IBasic* element, LONG type) const override;
};

// Function view: the opened function; some types in bold.
class CProgramTreeFiller final : public CTreeFiller {
 public:
  using CTreeFiller::CTreeFiller;

 protected:
  kvo::com::ComPtr<IBasic> StartElement() const override;
  bool Bold(LONG type) const override;
};

}  // namespace kvo::editor
