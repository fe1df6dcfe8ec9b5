#pragma once
// A tree pane of the editor: the project's elements as the view mode's
// filler shows them. Right click, the context-menu key, double click, keys
// and drag and drop between elements go to kvocore's command handler
// through the document. Drag and drop carries the dragged element in the
// private format "ZARIVED", within this process only.

#include <QTreeWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/editor/TreeFiller.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/ui/Types.h"
#include "kvo/ui/Window.h"

class QMimeData;

namespace kvo::ui {
class ImageList;
}

namespace kvo::editor {

class CDomaroDoc;
class CDomaroView;

// A colour reference (0x00BBGGRR) of the document's named colours.
QColor ColorOf(LONG colorRef);

// The name of the drag-and-drop format.
inline constexpr const char* kDragFormat = "ZARIVED";

// The payload of a drag: where the cursor was in the drag image, the
// editor process that started the drag, the dragged element and the source
// pane (both addresses, valid only inside that process), then the drag
// image (PNG). Little-endian; the addresses are pointer-sized.
struct CClipBoard {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t processId = 0;
  std::uint64_t element = 0;
  std::uint64_t view = 0;
  std::string image;

  static constexpr std::size_t kHeaderSize = 28;
  std::string Serialize() const;
  // Nothing when the bytes are too short to hold the header.
  static std::optional<CClipBoard> Parse(const std::string& bytes);
};

// Where a pane finds its neighbours: the frame that holds both panes.
class ViewHost {
 public:
  virtual CDomaroDoc* Document() const = 0;
  virtual const kvo::ui::ImageList* Images() const = 0;
  // The status bar's message pane.
  virtual void SetStatusText(const std::string& text) = 0;
  // Whether the address is one of this frame's panes.
  virtual CDomaroView* ViewAt(std::uint64_t address) const = 0;
  virtual void OpenHelp(LONG context) = 0;
  // The debug menu at a screen point (only for the right user).
  virtual void DebugMenu(kvo::ui::Point at) = 0;
  // A pane took the keyboard focus.
  virtual void PaneFocused(int pane) = 0;

 protected:
  ~ViewHost() = default;
};

class DomaroTree;

class CDomaroView final : public kvo::ui::Window, private ItemIcons {
 public:
  // Pane 0 is the left one, 1 the right one.
  CDomaroView(ViewHost& host, int pane);
  ~CDomaroView() override;

  int Pane() const { return pane_; }
  QTreeWidget* Tree() const;

  // The view mode's filler (not owned); a different one empties the pane.
  void SetFiller(CTreeFiller* filler);
  CTreeFiller* Filler() const { return filler_; }

  // Colours, images and tips from the document and the frame.
  void OnInitialUpdate();
  // A view refresh with the document's hint.
  void OnUpdate(LONG hint);

  // ---- operations of the frame and the document ----
  // Selects the element's item (all items searched, depth first); with
  // focus the pane takes the keyboard focus. True when found and selected.
  bool SelectElement(IBasic* element, bool focus);
  // TVE_EXPAND, TVE_COLLAPSE or TVE_TOGGLE of the element's item.
  bool ExpandElement(IBasic* element, unsigned code);
  bool Holds(IBasic* element) const;
  // The selected element (no reference; null when none).
  IBasic* SelectedElement() const;
  QTreeWidgetItem* FindItem(IBasic* element) const;
  // Screen position of the top-left corner of an item's text.
  kvo::ui::Point TextCorner(QTreeWidgetItem* item) const;

  // The refresh of the shown items' texts every 200 ms, during a simulation.
  void SetRefreshing(bool on);
  bool Refreshing() const { return refreshing_; }

  // ---- events, also as tests synthesize them ----
  void OnTimer(unsigned id) override;
  // Right button on an item's icon or label (client point of the tree's
  // viewport); the context-menu key on the selected item.
  void RightClick(QPoint at);
  void ContextKey();
  void DoubleClick();
  void HelpKey();
  // Mouse over the viewport: the tip of the element under it, or empty.
  std::string TipAt(QPoint at) const;

  // ---- drag and drop ----
  // The payload of a drag starting at an item (the cursor at `at`, a
  // viewport point); nothing for the top-level item.
  std::unique_ptr<QMimeData> BeginDrag(QTreeWidgetItem* item, QPoint at);
  // Drop effects (1 copy, 2 move, 4 link) of the target side; `keys` the
  // keyboard modifiers (Qt::KeyboardModifiers).
  bool DragEnter(const QMimeData* data);
  int DragOver(QPoint at, unsigned keys);
  int Drop(QPoint at);
  void DragLeave();
  // The effect the keys propose: link without keys, move with Shift, copy
  // with Ctrl, link with both.
  static int ProposedEffect(unsigned keys);

 private:
  friend class DomaroTree;
  void SetItemIcon(QTreeWidgetItem* item, LONG icon, LONG overlay) override;
  void Fill(bool selectFirst);
  void MarkVisible();
  void RefreshVisible();
  void ExecuteContext(QTreeWidgetItem* item);
  // Hover expansion and edge scrolling during a drag.
  void HoverOver(QTreeWidgetItem* item);
  bool ScrollNearEdge(QPoint at);

  ViewHost& host_;
  int pane_;
  DomaroTree* tree_ = nullptr;
  CTreeFiller* filler_ = nullptr;
  std::map<std::pair<LONG, LONG>, QIcon> icons_;
  // The drag over this pane.
  std::optional<CClipBoard> payload_;
  IBasic* dragged_ = nullptr;
  int lastEffect_ = 0;
  QTreeWidgetItem* hovered_ = nullptr;
  std::uint64_t hoveredSince_ = 0;
  std::uint64_t lastScroll_ = 0;
  bool refreshing_ = false;
};

}  // namespace kvo::editor
