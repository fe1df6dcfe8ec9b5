// A small program on the layer: a frame with menu bar, tool bar, status bar
// and two panes. Run with KVO_SCREENSHOT=<file.png> it saves its window
// after start-up and ends. With KVO_DEMO_LIBRARIES=<file> it shows and
// draws its window, writes the shared libraries it has loaded by then to
// that file and ends.

#include <QFile>
#include <QWidget>

#include <cstdlib>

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

  // Four coloured squares on white, as PNG: the pictures a program ships.
  static const unsigned char kStrip[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
      0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x0f, 0x08, 0x02, 0x00, 0x00, 0x00, 0xdb, 0x05, 0x5e,
      0x30, 0x00, 0x00, 0x00, 0x41, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0x3f, 0xc4, 0x01,
      0xc3, 0xa8, 0x07, 0x06, 0x8d, 0x07, 0x4e, 0x78, 0x7b, 0xe3, 0x41, 0x98, 0x3a, 0xe7, 0x9d, 0xf0,
      0xc6, 0x83, 0x30, 0xd5, 0x7b, 0x9f, 0x98, 0x87, 0x07, 0x61, 0x51, 0x8f, 0xcf, 0x39, 0x27, 0x46,
      0x3d, 0x30, 0xea, 0x81, 0x51, 0x0f, 0x8c, 0x7a, 0x60, 0xd4, 0x03, 0xa3, 0x1e, 0x18, 0x6d, 0x4a,
      0x8c, 0x7a, 0x80, 0x1a, 0x00, 0x00, 0x02, 0xc7, 0x28, 0x0c, 0xbc, 0x02, 0xd9, 0xfe, 0x00, 0x00,
      0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  ImageList images(16, 15);
  images.AddStrip(kStrip, RGB(255, 255, 255));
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
  if (const char* libraries = std::getenv("KVO_DEMO_LIBRARIES")) {
    frame.ShowWindow(true);
    PumpEvents();
    (void)frame.widget()->grab();
    QFile maps(QStringLiteral("/proc/self/maps"));
    QFile out(QString::fromLocal8Bit(libraries));
    return maps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && out.write(maps.readAll()) >= 0 ? 0 : 1;
  }
  return app.Run(&frame);
}
