// A small program on the layer: a frame with menu bar, tool bar, status bar
// and two panes. Run with KVO_SCREENSHOT=<file.png> it saves its window
// after start-up and ends.

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "kvo/ui/Application.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/ImageList.h"
#include "kvo/ui/Menu.h"

using namespace kvo::ui;

int main(int argc, char** argv) {
  Application app(argc, argv, "Domaro demo");
  FrameWindow frame;
  frame.SetWindowText("Domaro - demo.kvo");
  frame.SetMenu(Menu::FromTemplate(
      {{"&Fichier", 0, 0, {{"&Nouveau projet\tCtrl+N", 57600}, {"&Ouvrir projet...\tCtrl+O", 57601}}},
       {"&Editer", 0, 0, {{"&Annuler\tCtrl+Z", 57643}}},
       {"&Aide", 0, 0, {{"&A propos de Zelvan Win...", 57664}}}},
      true));

  QImage strip(64, 15, QImage::Format_ARGB32);
  strip.fill(Qt::white);
  QPainter p(&strip);
  for (int i = 0; i < 4; ++i) p.fillRect(i * 16 + 3, 3, 10, 9, QColor::fromHsv(i * 80, 160, 200));
  p.end();
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  strip.save(&buf, "PNG");
  ImageList images(16, 15);
  images.AddStrip(std::span(reinterpret_cast<const unsigned char*>(png.data()), static_cast<std::size_t>(png.size())),
                  RGB(255, 255, 255));
  frame.toolBar().AddImages(images);
  frame.toolBar().AddButton(57600, 0);
  frame.toolBar().AddButton(57601, 1);
  frame.toolBar().AddSeparator();
  frame.toolBar().AddButton(57664, 3);
  frame.statusBar().SetPanes({-1, 320, 34});
  frame.statusBar().SetPaneText(1, "Simulering 12:00:00");

  Splitter split;
  auto tree = Control::Create(frame, {1, ControlKind::TreeView}, {0, 0, 250, 300});
  auto list = Control::Create(frame, {2, ControlKind::ListView}, {0, 0, 400, 300});
  auto* t = static_cast<TreeView*>(tree.get());
  t->SetImageList(&images);
  HTREEITEM root = t->InsertItem("Installation", 0, 0, nullptr, TreeView::TVI_LAST());
  t->InsertItem("Indgangsmodul 1", 1, 1, root, TreeView::TVI_LAST());
  t->InsertItem("Udgangsmodul 1", 2, 2, root, TreeView::TVI_LAST());
  t->Expand(root, TVE_EXPAND);
  auto* l = static_cast<ListView*>(list.get());
  l->InsertColumn(0, "H\xE6ndelse", LVCFMT_LEFT, 200);
  l->InsertColumn(1, "Tidspunkt", LVCFMT_LEFT, 100);
  l->SetItemText(l->InsertItem(0, "Lampe t\xE6nder"), 1, "12:00:01");
  split.AddPane(*tree);
  split.AddPane(*list);
  frame.SetClient(split.widget());
  frame.MoveWindow({100, 100, 900, 560});
  split.SetPaneSize(0, 250);
  return app.Run(&frame);
}
