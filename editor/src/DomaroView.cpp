/*
 * Shows a document's elements as a tree pane and turns Qt mouse, key and drag events into calls on
 * the document's command handler. The tree widget forwards its events to the view, which maps
 * items to elements, and an attached filler supplies the items when an update hint asks for a
 * rebuild. A drag travels as a flat byte payload holding the source process, view and element
 * addresses; entering a pane decodes it, moving tests the target, and dropping executes. The drag
 * state set on entry stays valid until a drop or leave clears it. Timers drive refreshing of the
 * rows on screen and expansion under a resting drag.
 */
#include "kvo/editor/DomaroView.h"

#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHelpEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QTreeWidgetItemIterator>

#include "kvo/com/Bstr.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/interfaces/CmdUi.h"
#include "kvo/sys/Clock.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/QtBridge.h"

namespace kvo::editor {

using kvo::com::Bstr;
using kvo::ui::Point;

namespace {

// OnTimer tells the two timers apart by number alone, so these ids must differ.
constexpr unsigned kRefreshTimer = 8;
constexpr unsigned kRefreshTimerMs = 200;
constexpr unsigned kHoverTimer = 9;
constexpr unsigned kHoverTimerMs = 100;
// Measured by TickCount differences, not by counting timer ticks; the 100 ms hover timer merely
// sets how often the time is checked.
constexpr std::uint64_t kExpandOnHoverMs = 1000;
constexpr int kScrollMargin = 20;
constexpr std::uint64_t kScrollPauseMs = 100;
constexpr LONG kFlagVisible = 0x1;
constexpr LONG kContextHelp = 1;

// Writes the lowest byte first whatever the machine's byte order: 0x0102 in 4 bytes becomes 02 01
// 00 00. Bits above the given byte count are dropped.
void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// Does no bounds check, so the caller must make sure that at + bytes lies within the string; Parse
// does this once for all the fixed fields.
std::uint64_t GetLe(const std::string& in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  // The cast through unsigned char matters where char is signed: a byte of 0xFF would otherwise
  // widen to all ones and overwrite the higher bytes.
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

}  // namespace

// Red sits in the lowest byte and blue in the third: 0x00FF8000 gives red 0, green 128, blue 255.
// Bits above the third byte are ignored.
QColor ColorOf(LONG ref) { return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF); }

// ---------------------------------------------------------------------------
// The payload

std::string CClipBoard::Serialize() const {
  // The fixed fields take 4 + 4 + 4 + 8 + 8 = 28 bytes and the PNG follows without a length of its
  // own. Parse reads by fixed offsets, so a change of order or width here must be made there too.
  std::string out;
  out.reserve(kHeaderSize + image.size());
  // x can be negative, for instance when the drag starts at the icon's left edge. The unsigned
  // cast stores -4 as 0xFFFFFFFC, and the signed cast in Parse restores it.
  PutLe(out, static_cast<std::uint32_t>(x), 4);
  PutLe(out, static_cast<std::uint32_t>(y), 4);
  PutLe(out, processId, 4);
  PutLe(out, element, 8);
  PutLe(out, view, 8);
  out += image;
  return out;
}

std::optional<CClipBoard> CClipBoard::Parse(const std::string& bytes) {
  // A payload without an image passes this test and gives an empty image string; a shorter one is
  // rejected before any field is read.
  if (bytes.size() < kHeaderSize) return std::nullopt;
  CClipBoard c;
  c.x = static_cast<std::int32_t>(GetLe(bytes, 0, 4));
  c.y = static_cast<std::int32_t>(GetLe(bytes, 4, 4));
  c.processId = static_cast<std::uint32_t>(GetLe(bytes, 8, 4));
  c.element = GetLe(bytes, 12, 8);
  c.view = GetLe(bytes, 20, 8);
  c.image = bytes.substr(kHeaderSize);
  return c;
}

// ---------------------------------------------------------------------------
// The tree widget: Qt's events handed to the pane

class DomaroTree final : public QTreeWidget {
 public:
  explicit DomaroTree(CDomaroView& view) : view_(view) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A double click goes to the commands, not to expanding the item.
    setExpandsOnDoubleClick(false);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Highlight marks the drop target by its background instead of Qt's indicator line.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Lets Qt take one row's height for all rows, which is quicker on large trees but requires
    // that the items do not differ in height.
    setUniformRowHeights(true);
  }
  // Points at an item the tree owns. It must be reset through Highlight(nullptr) before items are
  // deleted, because the next Highlight call writes to the old item.
  QTreeWidgetItem* highlighted = nullptr;

  void Highlight(QTreeWidgetItem* item) {
    if (highlighted == item) return;
    if (highlighted) highlighted->setBackground(0, QBrush());
    highlighted = item;
    if (item) item->setBackground(0, palette().brush(QPalette::Highlight));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // The base class does not see right clicks, so a click beside the label leaves the selection
    // alone; RightClick selects the item itself when the click hits it.
    if (e->button() == Qt::RightButton) {
      view_.RightClick(e->position().toPoint());
      e->accept();
      return;
    }
    QTreeWidget::mousePressEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    QTreeWidget::focusInEvent(e);
    view_.host_.PaneFocused(view_.pane_);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QTreeWidget::mouseDoubleClickEvent(e);
    // The item check keeps a double click on empty space from running a command on whatever is
    // selected.
    if (e->button() == Qt::LeftButton && itemAt(e->position().toPoint())) view_.DoubleClick();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    // Menus asked for by mouse are swallowed here, since mousePressEvent has already dealt with
    // the right button.
    if (e->reason() == QContextMenuEvent::Keyboard) view_.ContextKey();
    e->accept();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
      view_.HelpKey();
      e->accept();
      return;
    }
    if (e->key() == Qt::Key_Menu) {
      view_.ContextKey();
      e->accept();
      return;
    }
    QTreeWidget::keyPressEvent(e);
  }
  bool viewportEvent(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(e);
      const std::string tip = view_.TipAt(help->pos());
      if (tip.empty()) QToolTip::hideText();
      else QToolTip::showText(help->globalPos(), kvo::ui::ToQt(tip), viewport());
      return true;
    }
    return QTreeWidget::viewportEvent(e);
  }
  // Replaces Qt's own version, which would remove the dragged rows after a move. Here the result
  // of exec is ignored, and changes to the tree are left to the command handler.
  void startDrag(Qt::DropActions) override {
    QTreeWidgetItem* item = currentItem();
    auto data = view_.BeginDrag(item, viewport()->mapFromGlobal(QCursor::pos()));
    if (!data) return;
    // Decodes the payload just built to recover the picture and the grab point; if the PNG does
    // not load, the drag still runs without a custom picture.
    const auto payload = CClipBoard::Parse(data->data(kDragFormat).toStdString());
    auto* drag = new QDrag(this);
    QPixmap image;
    if (payload && image.loadFromData(reinterpret_cast<const uchar*>(payload->image.data()),
                                      static_cast<uint>(payload->image.size()), "PNG")) {
      drag->setPixmap(image);
      drag->setHotSpot(QPoint(payload->x, payload->y));
    }
    // QDrag takes ownership of the MIME data, hence the release.
    drag->setMimeData(data.release());
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (view_.DragEnter(e->mimeData())) e->accept();
    else e->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    // The answer is used directly as a Qt::DropAction, so effects must keep Qt's values: 1 copy, 2
    // move, 4 link. Zero refuses the position. The base class is not called, so Qt moves no items
    // by itself.
    const int effect = view_.DragOver(e->position().toPoint(), e->modifiers().toInt());
    if (effect) {
      e->setDropAction(static_cast<Qt::DropAction>(effect));
      e->accept();
    } else {
      e->ignore();
    }
  }
  void dropEvent(QDropEvent* e) override {
    const int effect = view_.Drop(e->position().toPoint());
    if (effect) {
      e->setDropAction(static_cast<Qt::DropAction>(effect));
      e->accept();
    } else {
      e->ignore();
    }
  }
  void dragLeaveEvent(QDragLeaveEvent* e) override {
    view_.DragLeave();
    e->accept();
  }

 private:
  CDomaroView& view_;
};

// ---------------------------------------------------------------------------

CDomaroView::CDomaroView(ViewHost& host, int pane) : host_(host), pane_(pane) {
  tree_ = new DomaroTree(*this);
  AttachWidget(tree_);
}

CDomaroView::~CDomaroView() { DestroyWidget(); }

QTreeWidget* CDomaroView::Tree() const { return tree_; }

// Changing the filler leaves the tree empty; items appear when a later rebuild hint reaches
// OnUpdate. Setting the same filler again keeps the present items.
void CDomaroView::SetFiller(CTreeFiller* filler) {
  if (filler == filler_) return;
  filler_ = filler;
  // Another view mode shows other elements: its items start afresh.
  tree_->Highlight(nullptr);
  tree_->clear();
  if (filler_) filler_->Forget();
}

void CDomaroView::OnInitialUpdate() {
  CDomaroDoc* doc = host_.Document();
  if (doc) {
    QPalette palette = tree_->palette();
    palette.setColor(QPalette::Base, ColorOf(doc->Color("TREEBACK")));
    palette.setColor(QPalette::Text, ColorOf(doc->Color("TREETEXT")));
    palette.setColor(QPalette::ToolTipBase, ColorOf(doc->Color("TIPBACK")));
    palette.setColor(QPalette::ToolTipText, ColorOf(doc->Color("TIPTEXT")));
    tree_->setPalette(palette);
  }
  if (const kvo::ui::ImageList* images = host_.Images()) {
    const auto size = images->GetImageSize();
    tree_->setIconSize(QSize(size.cx, size.cy));
  }
  // Cached icons were drawn from the image list in use before, so they are dropped and made again
  // on demand by SetItemIcon.
  icons_.clear();
  tree_->scrollToTop();
}

void CDomaroView::SetItemIcon(QTreeWidgetItem* item, LONG icon, LONG overlay) {
  const kvo::ui::ImageList* images = host_.Images();
  if (!images) return;
  // The whole overlay value is part of the key, so values differing outside the mark bits get
  // separate entries with the same picture.
  auto key = std::make_pair(icon, overlay);
  auto it = icons_.find(key);
  if (it == icons_.end()) {
    // Overlays are numbered by the byte above the state bits.
    const int mark = static_cast<int>((overlay >> 8) & 0x0F);
    it = icons_.emplace(key, kvo::ui::Icon(*images, static_cast<int>(icon), mark)).first;
  }
  item->setIcon(0, it->second);
}

void CDomaroView::OnUpdate(LONG h) {
  switch (h) {
    case hint::Rebuild:
    case hint::RebuildOnly:
      Fill(true);
      break;
    case hint::MarkVisible:
      MarkVisible();
      break;
    case hint::Empty:
      // The highlight must go before clear(), which deletes the item it points to.
      tree_->Highlight(nullptr);
      tree_->clear();
      if (filler_) filler_->Forget();
      break;
    case hint::RebuildKeepSelection:
      Fill(false);
      break;
    default:
      break;
  }
}

void CDomaroView::Fill(bool selectFirst) {
  if (!filler_) return;
  tree_->Highlight(nullptr);
  filler_->Attach(tree_, this, host_.Document());
  filler_->Fill();
  // Falls back to the first top-level item when filling left nothing selected, so a selection made
  // by the filler wins.
  if (selectFirst && tree_->selectedItems().isEmpty() && tree_->topLevelItemCount() > 0) {
    tree_->setCurrentItem(tree_->topLevelItem(0));
  }
}

void CDomaroView::MarkVisible() {
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    IBasic* element = ElementOf(*it);
    if (!element) continue;
    QTreeWidgetItem* parent = (*it)->parent();
    // The direct parent alone decides: a child of an expanded item gets the flag even if an item
    // further up is collapsed. Top-level items always get it.
    if (!parent || parent->isExpanded()) element->SetFlag(kFlagVisible);
    else element->ResetFlag(kFlagVisible);
  }
}

void CDomaroView::RefreshVisible() {
  if (!filler_) return;
  const int bottom = tree_->viewport()->height();
  // Starts at the row in the top left corner and follows the displayed order, which skips children
  // of collapsed items. An empty tree gives null at once and the loop does not run.
  for (QTreeWidgetItem* item = tree_->itemAt(QPoint(1, 1)); item; item = tree_->itemBelow(item)) {
    if (tree_->visualItemRect(item).top() > bottom) break;
    filler_->RefreshItem(item);
  }
}

void CDomaroView::SetRefreshing(bool on) {
  refreshing_ = on;
  if (on) SetTimer(kRefreshTimer, kRefreshTimerMs);
  else KillTimer(kRefreshTimer);
}

void CDomaroView::OnTimer(unsigned id) {
  if (id == kRefreshTimer) {
    RefreshVisible();
  } else if (id == kHoverTimer) {
    // Passing the same item again makes HoverOver check the elapsed time, so an item opens even
    // while the mouse rests and sends no move events.
    if (payload_) HoverOver(hovered_);
    else KillTimer(kHoverTimer);
  }
}

// ---------------------------------------------------------------------------
// Operations

QTreeWidgetItem* CDomaroView::FindItem(IBasic* element) const {
  if (!element) return nullptr;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    if (ElementOf(*it) == element) return *it;
  }
  return nullptr;
}

bool CDomaroView::Holds(IBasic* element) const { return FindItem(element) != nullptr; }

bool CDomaroView::SelectElement(IBasic* element, bool focus) {
  QTreeWidgetItem* item = FindItem(element);
  if (!item) return false;
  tree_->setCurrentItem(item);
  tree_->scrollToItem(item);
  if (focus) {
    tree_->setFocus();
    // Reported explicitly as well, because setFocus brings no focus event when the tree already
    // has the focus.
    host_.PaneFocused(pane_);
  }
  return tree_->currentItem() == item;
}

bool CDomaroView::ExpandElement(IBasic* element, unsigned code) {
  QTreeWidgetItem* item = FindItem(element);
  if (!item) return false;
  switch (code) {
    case kvo::ui::TVE_EXPAND:
      item->setExpanded(true);
      return true;
    case kvo::ui::TVE_COLLAPSE:
      item->setExpanded(false);
      return true;
    case kvo::ui::TVE_TOGGLE:
      item->setExpanded(!item->isExpanded());
      return true;
    default:
      return false;
  }
}

// With nothing selected, value(0) yields a null item rather than reading past the list.
IBasic* CDomaroView::SelectedElement() const { return ElementOf(tree_->selectedItems().value(0)); }

Point CDomaroView::TextCorner(QTreeWidgetItem* item) const {
  QRect r = tree_->visualItemRect(item);
  // The label starts after the icon and a gap of 4: a row at x 20 with a 16 pixel icon gives 40.
  // BeginDrag and OnIconOrLabel use the same gap, so the three must change together.
  const int left = r.left() + (item->icon(0).isNull() ? 0 : tree_->iconSize().width() + 4);
  const QPoint global = tree_->viewport()->mapToGlobal(QPoint(left, r.top()));
  return {global.x(), global.y()};
}

namespace {
// Whether a viewport point lies on an item's icon or label, not on its
// indentation or the empty space to the right.
bool OnIconOrLabel(const QTreeWidget* tree, QTreeWidgetItem* item, QPoint at) {
  if (!item) return false;
  const QRect r = tree->visualItemRect(item);
  const int iconWidth = item->icon(0).isNull() ? 0 : tree->iconSize().width() + 4;
  const int textWidth = QFontMetrics(item->font(0)).horizontalAdvance(item->text(0)) + 6;
  // With a row at x 20, a 16 pixel icon and 50 pixels of text, x from 20 to 95 counts as a hit.
  // The bottom is compared inclusively because QRect::bottom() is the last row of pixels inside.
  return at.x() >= r.left() && at.x() < r.left() + iconWidth + textWidth && at.y() >= r.top() && at.y() <= r.bottom();
}
}  // namespace

void CDomaroView::ExecuteContext(QTreeWidgetItem* item) {
  CDomaroDoc* doc = host_.Document();
  IBasic* element = ElementOf(item);
  if (!doc || !element) return;
  const Point corner = TextCorner(item);
  kvo::cmdui::ScreenPoint point{corner.x, corner.y};
  // The handler gets the address of a local variable, so the point may not be used after this call
  // returns.
  doc->WithHandler([&](ICmdHandler& h) { return h.ExecuteContext(element, reinterpret_cast<LONG_PTR>(&point)); });
}

void CDomaroView::RightClick(QPoint at) {
  QTreeWidgetItem* item = tree_->itemAt(at);
  if (!OnIconOrLabel(tree_, item, at)) return;
  // Selected first, so that the clicked item is the current one when the handler runs.
  tree_->setCurrentItem(item);
  ExecuteContext(item);
}

void CDomaroView::ContextKey() {
  if (QTreeWidgetItem* item = tree_->selectedItems().value(0)) ExecuteContext(item);
}

void CDomaroView::DoubleClick() {
  CDomaroDoc* doc = host_.Document();
  if (!doc) return;
  LONG handled = 0;
  doc->WithHandler([&](ICmdHandler& h) { return h.ExecuteDobbeltClick(&handled); });
}

void CDomaroView::HelpKey() {
  LONG help = 0;
  if (IBasic* element = SelectedElement()) element->get_HelpID(&help);
  // No selected element, or a help id of 0, opens the general context 1.
  host_.OpenHelp(help ? help : kContextHelp);
}

std::string CDomaroView::TipAt(QPoint at) const {
  QTreeWidgetItem* item = tree_->itemAt(at);
  IBasic* element = ElementOf(item);
  if (!element || !OnIconOrLabel(tree_, item, at)) return {};
  CDomaroDoc* doc = host_.Document();
  Bstr tip;
  element->GetTipText(doc ? kvo::doc::ModeWord(doc->ModeBits()) : 0, tip.Out());
  std::string text = tip.Ansi();
  // A tip made up of blanks ends up empty, which makes viewportEvent hide the tooltip instead of
  // showing a blank box.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------
// Drag and drop

int CDomaroView::ProposedEffect(unsigned keys) {
  const bool shift = keys & Qt::ShiftModifier;
  const bool ctrl = keys & Qt::ControlModifier;
  // Shift alone proposes a move and Ctrl alone a copy; neither or both together propose a link.
  // The numbers are Qt's drop action values.
  if (shift && !ctrl) return 2;
  if (ctrl && !shift) return 1;
  return 4;
}

std::unique_ptr<QMimeData> CDomaroView::BeginDrag(QTreeWidgetItem* item, QPoint at) {
  IBasic* element = ElementOf(item);
  // The top-level item stays where it is.
  if (!element || !item->parent()) return nullptr;
  tree_->setCurrentItem(item);
  const QRect r = tree_->visualItemRect(item);
  const int textLeft = r.left() + (item->icon(0).isNull() ? 0 : tree_->iconSize().width() + 4);
  CClipBoard payload;
  // The picture always has a 16 pixel icon column, whatever the tree's icon size, so the grab
  // point is measured from the label and moved by 16. With the label at 40, a grab at 50 gives 26
  // and one at 20 gives -4.
  payload.x = at.x() - textLeft + 16;
  payload.y = at.y() - r.top();
  payload.processId = static_cast<std::uint32_t>(::getpid());
  payload.element = reinterpret_cast<std::uintptr_t>(element);
  payload.view = reinterpret_cast<std::uintptr_t>(this);
  // The drag image: the item's icon and text.
  const QFontMetrics metrics(item->font(0));
  // Text 50 pixels wide gives a width of 70: the label starts at 18 and leaves 2 pixels at the
  // right. The height is at least 16 so that the icon fits.
  QPixmap image(16 + metrics.horizontalAdvance(item->text(0)) + 4, std::max(16, metrics.height()));
  image.fill(Qt::transparent);
  {
    // Painting has to end before the pixmap is saved, which the enclosing block ensures by
    // destroying the painter.
    QPainter painter(&image);
    item->icon(0).paint(&painter, QRect(0, 0, 16, 16));
    painter.setFont(item->font(0));
    painter.drawText(QRect(18, 0, image.width() - 18, image.height()), Qt::AlignVCenter, item->text(0));
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  payload.image.assign(png.constData(), static_cast<std::size_t>(png.size()));
  const std::string bytes = payload.Serialize();
  auto data = std::make_unique<QMimeData>();
  data->setData(kDragFormat, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return data;
}

bool CDomaroView::DragEnter(const QMimeData* data) {
  // Old drag state is cleared before any check, so a rejected payload cannot leave an earlier
  // element behind.
  payload_.reset();
  dragged_ = nullptr;
  lastEffect_ = 0;
  if (!data || !data->hasFormat(kDragFormat)) return false;
  payload_ = CClipBoard::Parse(data->data(kDragFormat).toStdString());
  if (!payload_) return false;
  // Addresses mean something only in the process that made them, and only
  // while the source pane still shows that element.
  if (payload_->processId == static_cast<std::uint32_t>(::getpid())) {
    if (CDomaroView* source = host_.ViewAt(payload_->view)) {
      auto* element = reinterpret_cast<IBasic*>(static_cast<std::uintptr_t>(payload_->element));
      if (source->Holds(element)) dragged_ = element;
    }
  }
  hovered_ = nullptr;
  SetTimer(kHoverTimer, kHoverTimerMs);
  // A readable payload from another process is also accepted here, but dragged_ stays null and
  // DragOver and Drop then answer 0.
  return true;
}

void CDomaroView::HoverOver(QTreeWidgetItem* item) {
  const std::uint64_t now = kvo::sys::TickCount();
  // A new item restarts the clock: entered at tick 5000, a collapsed item with children opens on
  // the first call at 6000 or later.
  if (item != hovered_) {
    hovered_ = item;
    hoveredSince_ = now;
    return;
  }
  if (item && item->childCount() > 0 && !item->isExpanded() && now - hoveredSince_ >= kExpandOnHoverMs) {
    item->setExpanded(true);
  }
}

bool CDomaroView::ScrollNearEdge(QPoint at) {
  static_assert(kScrollMargin > 0);
  const QRect area = tree_->viewport()->rect();
  const std::uint64_t now = kvo::sys::TickCount();
  QScrollBar* vertical = tree_->verticalScrollBar();
  QScrollBar* horizontal = tree_->horizontalScrollBar();
  int dx = 0, dy = 0;
  // The vertical edges are tested first, so a corner scrolls up or down, not sideways. In a
  // viewport 300 pixels high, y from 0 to 19 scrolls up and 280 to 299 scrolls down.
  if (at.y() < area.top() + kScrollMargin) dy = -1;
  else if (at.y() > area.bottom() - kScrollMargin) dy = 1;
  else if (at.x() > area.right() - kScrollMargin) dx = 1;
  else if (at.x() < area.left() + kScrollMargin) dx = -1;
  if (!dx && !dy) return false;
  // One line per pause, however often the mouse reports.
  if (now - lastScroll_ < kScrollPauseMs) return true;
  lastScroll_ = now;
  if (dy) vertical->setValue(vertical->value() + dy * vertical->singleStep());
  if (dx) horizontal->setValue(horizontal->value() + dx * horizontal->singleStep());
  return true;
}

int CDomaroView::DragOver(QPoint at, unsigned keys) {
  if (!payload_ || !dragged_) return 0;
  // Kept for Drop, which receives no key state and uses the effect proposed by the last move.
  lastEffect_ = ProposedEffect(keys);
  // Scrolling comes before the lookup, so the item found is the one under the mouse after the rows
  // have moved.
  ScrollNearEdge(at);
  QTreeWidgetItem* item = tree_->itemAt(at);
  HoverOver(item);
  CDomaroDoc* doc = host_.Document();
  if (!item || !doc) {
    host_.SetStatusText({});
    tree_->Highlight(nullptr);
    return 0;
  }
  tree_->Highlight(item);
  IBasic* target = ElementOf(item);
  // An element cannot be dropped on itself; the handler is not asked, though the row is
  // highlighted and can still expand.
  if (target == dragged_) return 0;
  LONG result = 0;
  const LONG proposed = lastEffect_;
  // The handler's result replaces the proposed effect, and a failed call refuses the position.
  if (!doc->WithHandler([&](ICmdHandler& h) { return h.TestDrag(dragged_, target, proposed, &result); })) return 0;
  return static_cast<int>(result);
}

int CDomaroView::Drop(QPoint at) {
  tree_->Highlight(nullptr);
  KillTimer(kHoverTimer);
  QTreeWidgetItem* item = tree_->itemAt(at);
  CDomaroDoc* doc = host_.Document();
  int answer = 0;
  if (item && payload_ && dragged_ && doc) {
    // The answer is the proposed effect; the handler's result below decides just whether the
    // status text is cleared.
    answer = lastEffect_;
    IBasic* target = ElementOf(item);
    const Point corner = TextCorner(item);
    kvo::cmdui::ScreenPoint point{corner.x, corner.y};
    LONG result = 0;
    const LONG proposed = lastEffect_;
    // The handler works with this copy, so a change to dragged_ while it runs does not alter the
    // element being dropped.
    IBasic* dragged = dragged_;
    const bool done = doc->WithHandler([&](ICmdHandler& h) {
      return h.ExecuteDrop(dragged, target, proposed, reinterpret_cast<LONG_PTR>(&point), &result);
    });
    if (!done || result == 0) host_.SetStatusText({});
  }
  payload_.reset();
  dragged_ = nullptr;
  return answer;
}

// Ends the drag without running a command. hovered_ and lastEffect_ may keep old values, since
// DragEnter resets them when it accepts the next payload.
void CDomaroView::DragLeave() {
  host_.SetStatusText({});
  KillTimer(kHoverTimer);
  tree_->Highlight(nullptr);
  payload_.reset();
  dragged_ = nullptr;
}

}  // namespace kvo::editor
