// The tree panes offscreen: type lists, filling and pruning, the Visible
// flags, the refresh during a simulation, the context menu, double click,
// and drag and drop with synthesized events.

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>

#include "FrameFixture.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Clock.h"
#include "kvo/ui/Application.h"

namespace kvo::doctest {
namespace {

using namespace std::chrono_literals;
using kvo::editor::CClipBoard;
using kvo::editor::CDomaroView;
using kvo::editor::CTypeList;
namespace hint = kvo::editor::hint;
namespace doc = kvo::doc;
namespace ui = kvo::ui;
using Lines = std::vector<std::string>;

// Checks the tree panes against small projects held in memory: a test changes elements, runs a
// fill or sends a mouse, timer or drag event, then compares the items shown or the calls that the
// command handler recorded. Item pointers kept from before a fill prove that it updates the tree
// in place instead of building it anew, and elements that count their reads show which parts a
// fill visited. The first two tests, on type lists and report pictures, need no frame.
TEST(TypeListTest, ReadsNumbersUpToThePartThatIsNone) {
  struct Case {
    const char* text;
    std::vector<LONG> types;
  };
  // Semicolon, full stop, colon and comma all separate numbers. Reading stops for good at the
  // first part that is not purely a number: "9,a,11" loses the 11 too, and in "12 ,13" the space
  // ends the list after 12.
  const Case cases[] = {
      {"9;10.11", {9, 10, 11}},
      {"9,a,11", {9}},
      {"81:9,10", {81, 9, 10}},
      {"", {}},
      {"x,9", {}},
      {"12,", {12}},
      {"12 ,13", {12}},
  };
  for (const auto& c : cases) EXPECT_EQ(CTypeList(c.text).Types(), c.types) << c.text;
}

// A report prints each element with images/<icon>.gif beside its page: the
// installation ships, in its report output folder, every element picture of
// the tree's image list (the element strip, then after the ten overlay marks
// the two more icons) with the same pixels, white being transparent.
TEST(ReportPicturesTest, EachElementPictureOfTheTreeIsShippedAsAGif) {
  const std::filesystem::path resources = KVO_EDITOR_RESOURCES_DIR;
  const std::filesystem::path images = std::filesystem::path(KVO_DATA_DIR) / "ReportOutput" / "images";
  // The strip is one row of 16 by 16 pictures, so a picture's place in the row is its index. A
  // file that fails to load has height 0 and stops the test on the next line.
  const QImage strip(QString::fromStdString((resources / "bitmap151.png").string()));
  ASSERT_EQ(strip.height(), 16);
  struct Picture {
    int index;
    QImage image;
  };
  std::vector<Picture> pictures;
  for (int i = 0; i < strip.width() / 16; ++i) pictures.push_back({i, strip.copy(16 * i, 0, 16, 16)});
  // The two extra icons are numbered after the overlay marks. With the 113 pictures expected
  // below, the strip holds 111 (0 to 110), so bitmap141 becomes 121 and bitmap142 becomes 122.
  const int more = static_cast<int>(pictures.size()) + 10;
  for (int n : {141, 142}) {
    const QImage image(QString::fromStdString((resources / ("bitmap" + std::to_string(n) + ".png")).string()));
    pictures.push_back({more + n - 141, image});
  }
  ASSERT_EQ(pictures.size(), 113u);
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.index);
    // The format is named so that a picture of another kind with a .gif ending does not load. A
    // failed load gives an empty image, which the size check catches before pixels are read.
    const QImage gif(QString::fromStdString((images / (std::to_string(p.index) + ".gif")).string()), "GIF");
    ASSERT_EQ(gif.size(), QSize(16, 16));
    // This format keeps the alpha channel, where the GIF's transparency shows; the source picture
    // is turned into plain RGB because only its colours are compared.
    const QImage shown = gif.convertToFormat(QImage::Format_ARGB32);
    const QImage drawn = p.image.convertToFormat(QImage::Format_RGB32);
    // Wrong pixels are counted, so a bad picture gives one failure and not up to 256.
    int wrong = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const QRgb want = drawn.pixel(x, y) & 0xFFFFFF;
        const QRgb got = shown.pixel(x, y);
        // A white source pixel has to be fully transparent, whatever colour lies beneath; another
        // colour has to be fully opaque and equal. The mask drops the alpha byte from both sides.
        const bool ok = want == 0xFFFFFF ? qAlpha(got) == 0 : qAlpha(got) == 255 && (got & 0xFFFFFF) == want;
        if (!ok) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

using ViewTest = FrameFixture;

// Gives null when the pane has no item for the element; some tests use that to show that it is
// absent.
QTreeWidgetItem* ItemOf(CDomaroView& view, IBasic* element) { return view.FindItem(element); }

TEST_F(ViewTest, EachPaneShowsTheTypesOfItsList) {
  MakeProject();
  Rebuild();
  // Two leading spaces stand for one level. The panes hold the same project, but only the right
  // one's type list lets Styring through.
  EXPECT_EQ(Items(Left()), (Lines{"Indgange", "  Lys", "  Varme", "  Port", "Udgange", "  Lampe", "Funktioner"}));
  EXPECT_EQ(Items(Right()),
            (Lines{"Indgange", "  Lys", "  Varme", "  Port", "Udgange", "  Lampe", "Funktioner", "  Styring"}));
  // Hint 1 selects the first item of a pane that has no selection.
  EXPECT_EQ(Left().SelectedElement(), E("Indgange"));
}

TEST_F(ViewTest, LinkElementsShowOnlyWithALink) {
  MakeProject();
  // The element has no link yet, so neither pane may show it, although it is in the project.
  auto link = Add(35, "Link", E("Funktioner"));
  Rebuild();
  EXPECT_EQ(Left().FindItem(link.Get()), nullptr);
  EXPECT_EQ(Right().FindItem(link.Get()), nullptr);
  link->put_Link(E("Lys"));
  Rebuild();
  EXPECT_NE(Right().FindItem(link.Get()), nullptr);
  // The link is taken out again before the elements are released.
  link->put_Link(nullptr);
}

TEST_F(ViewTest, FunctionViewShowsTheOpenedFunctionWithBoldTypes) {
  MakeProject();
  Rebuild();
  // The function has to be selected first, because OpenFunction(true) opens the selected element.
  ASSERT_TRUE(frame->SelectElement(E("Styring"), true));
  doc->OpenFunction(true);
  ASSERT_EQ(doc->Function(), E("Styring"));
  // The right pane has switched from the project to the opened function, which is itself the top
  // item.
  EXPECT_EQ(Items(Right()), (Lines{"Styring", "  Program", "  Tid"}));
  EXPECT_TRUE(ItemOf(Right(), E("Program"))->font(0).bold());
  EXPECT_TRUE(ItemOf(Right(), E("Styring"))->font(0).bold());
  doc->OpenFunction(false);
  // The low two bits of the mode word hold the view mode; closing the function puts the earlier
  // one back.
  EXPECT_EQ(frame->ModeWord() & 0x3, 0x1);
  EXPECT_EQ(Left().FindItem(E("Program")), nullptr);
  // Without an opened function the function view is empty.
  frame->SetMode(doc::ModeProg);
  // The mode was set directly, without opening a function, so this fill has nothing to show.
  doc->Refresh(hint::RebuildKeepSelection);
  EXPECT_TRUE(Items(Left()).empty());
}

TEST_F(ViewTest, AFillAfterADeleteRemovesOnlyThatItem) {
  MakeProject();
  Rebuild();
  // The addresses are kept for comparison after the fill. A tree built anew could show the same
  // texts, but its items would be other objects and would have lost their selection and open
  // state.
  QTreeWidgetItem* inputs = ItemOf(Left(), E("Indgange"));
  QTreeWidgetItem* port = ItemOf(Left(), E("Port"));
  QTreeWidgetItem* outputs = ItemOf(Left(), E("Udgange"));
  // Closed on purpose: this differs from the open Indgange, so a fill that reset the open state
  // would be noticed in one of the two.
  outputs->setExpanded(false);
  ASSERT_TRUE(Left().SelectElement(E("Port"), false));

  ASSERT_EQ(e["Varme"]->Delete(), S_OK);
  Rebuild();
  EXPECT_EQ(Items(Left()), (Lines{"Indgange", "  Lys", "  Port", "Udgange", "  Lampe", "Funktioner"}));
  EXPECT_EQ(ItemOf(Left(), E("Indgange")), inputs);
  EXPECT_EQ(ItemOf(Left(), E("Port")), port) << "the item after the deleted one stays";
  EXPECT_EQ(ItemOf(Left(), E("Udgange")), outputs);
  EXPECT_EQ(Left().SelectedElement(), E("Port"));
  EXPECT_TRUE(inputs->isExpanded());
  EXPECT_FALSE(outputs->isExpanded());

  // A new element gets a new item; the others stay.
  auto fresh = Add(11, "Ny", nullptr);
  // The second argument is the sibling in front of which the new element goes, so Ny lands between
  // Lys and Port.
  e["Indgange"]->InsertChild(fresh.Get(), E("Port"));
  Rebuild();
  EXPECT_EQ(Items(Left()), (Lines{"Indgange", "  Lys", "  Ny", "  Port", "Udgange", "  Lampe", "Funktioner"}));
  EXPECT_EQ(ItemOf(Left(), E("Port")), port);
  EXPECT_EQ(Left().SelectedElement(), E("Port"));
}

// A new branch (made apart from the pane, then put in whole) lands at its
// place with every level, its texts as they are (an empty one included)
// and its items opened where the elements were shown open.
TEST_F(ViewTest, ANewBranchShowsWholeAtItsPlace) {
  MakeProject();
  Rebuild();
  QTreeWidgetItem* port = ItemOf(Left(), E("Port"));
  ASSERT_TRUE(Left().SelectElement(E("Port"), false));

  // Made without a parent, the element stays outside the project until InsertChild puts it before
  // Udgange.
  auto room = Add(9, "Rum", nullptr);
  root->InsertChild(room.Get(), E("Udgange"));
  Add(11, "Lys 2", room.Get());
  // Element texts are in the ANSI code page, where E6 is one letter; the pane shows it as the
  // UTF-8 pair C3 A6 expected below.
  auto cellar = Add(9, "K\xE6lder", room.Get());
  // Flag 1 records that an element was shown, which is what opens its parent in a fill. Cleared on
  // the only child, it keeps the cellar closed.
  Add(11, "", cellar.Get())->ResetFlag(1);
  auto hall = Add(9, "Gang", nullptr);
  E("Indgange")->InsertChild(hall.Get(), E("Varme"));
  Add(12, "D\xF8r", hall.Get());
  Rebuild();

  // The line of four spaces is the element with the empty text, two levels down: it has an item of
  // its own and is not skipped.
  EXPECT_EQ(Items(Left()), (Lines{"Indgange", "  Lys", "  Gang", "    D\xC3\xB8r", "  Varme", "  Port", "Rum", "  Lys 2",
                                  "  K\xC3\xA6lder", "    ", "Udgange", "  Lampe", "Funktioner"}));
  EXPECT_TRUE(ItemOf(Left(), room.Get())->isExpanded());
  EXPECT_TRUE(ItemOf(Left(), hall.Get())->isExpanded());
  EXPECT_FALSE(ItemOf(Left(), cellar.Get())->isExpanded()) << "its only child was not shown open";
  EXPECT_EQ(ItemOf(Left(), E("Port")), port);
  EXPECT_EQ(Left().SelectedElement(), E("Port"));
  // The new items are the pane's own: a refill finds them where they are.
  QTreeWidgetItem* cellarItem = ItemOf(Left(), cellar.Get());
  ASSERT_NE(cellarItem, nullptr);
  // An item that was never put into a tree has no tree widget, so this proves that the branch made
  // apart was really handed over.
  EXPECT_EQ(cellarItem->treeWidget(), Left().Tree());
  cellar->put_Text(kvo::com::Bstr::FromAnsi("Loft").Get());
  Rebuild();
  // The same item with the new text: the refill found it through the element and did not make a
  // second one.
  EXPECT_EQ(ItemOf(Left(), cellar.Get()), cellarItem);
  EXPECT_EQ(TextOf(cellarItem), "Loft");
}

TEST_F(ViewTest, TextIconAndOverlayFollowTheElement) {
  MakeProject();
  Rebuild();
  QTreeWidgetItem* lys = ItemOf(Left(), E("Lys"));
  e["Lys"]->put_Text(kvo::com::Bstr::FromAnsi("Lys 2").Get());
  e["Lys"]->put_Icon(7);
  Rebuild();
  EXPECT_EQ(ItemOf(Left(), E("Lys")), lys);
  EXPECT_EQ(TextOf(lys), "Lys 2");
  // Shown() gives the record the filler keeps for an item, or null if there is none, hence the
  // check before it is read.
  ASSERT_TRUE(Left().Filler()->Shown(lys));
  EXPECT_EQ(Left().Filler()->Shown(lys)->icon, 7);
  EXPECT_FALSE(lys->icon(0).isNull());
}

TEST_F(ViewTest, MarkVisibleRecordsOpenItemsAndTheNextFillOpensThem) {
  MakeProject();
  Rebuild();
  // Both panes show the outputs: closed in both.
  ItemOf(Left(), E("Indgange"))->setExpanded(true);
  ItemOf(Left(), E("Udgange"))->setExpanded(false);
  ItemOf(Right(), E("Udgange"))->setExpanded(false);
  // Writes the open state of the panes into flag 1 of the elements. Lys gets the flag because its
  // parent is open; Lampe does not, because its parent is closed in both panes.
  doc->Refresh(hint::MarkVisible);
  LONG flags = 0;
  e["Lys"]->get_flags(&flags);
  EXPECT_TRUE(flags & 1);
  e["Lampe"]->get_flags(&flags);
  EXPECT_FALSE(flags & 1);
  e["Indgange"]->get_flags(&flags);
  EXPECT_TRUE(flags & 1) << "top-level items are always visible";

  // Emptying the panes destroys the items and their open state, so what the next fill opens can
  // come only from the flags in the elements.
  doc->Refresh(hint::Empty);
  EXPECT_TRUE(Items(Left()).empty());
  doc->Refresh(hint::RebuildKeepSelection);
  EXPECT_TRUE(ItemOf(Left(), E("Indgange"))->isExpanded());
  EXPECT_FALSE(ItemOf(Left(), E("Udgange"))->isExpanded());
  EXPECT_EQ(Left().SelectedElement(), nullptr) << "hint 10 selects nothing";
}

TEST_F(ViewTest, TheSimulationRefreshUpdatesTheShownItems) {
  MakeProject();
  Rebuild();
  frame->ShowWindow(true);
  ui::PumpEvents();
  e["Lys"]->put_Text(kvo::com::Bstr::FromAnsi("Lys (1)").Get());
  // The timer is called by hand and no Rebuild follows, so the new text can have come only from
  // this refresh.
  Left().OnTimer(8);
  EXPECT_EQ(TextOf(ItemOf(Left(), E("Lys"))), "Lys (1)");
}

TEST_F(ViewTest, DeepAndLongProjectsFillWithoutRecursion) {
  root = MakeElement(1);
  IBasic* parent = root.Get();
  // Holds a reference to each element made, since parent is only a raw pointer that moves down the
  // chain.
  std::vector<kvo::com::ComPtr<EventElement>> chain;
  // Each element becomes the child of the one before, which makes 3000 levels; a fill that called
  // itself once per level would risk running out of stack.
  for (int depth = 0; depth < 3000; ++depth) {
    chain.push_back(MakeElement(9, parent));
    parent = chain.back().Get();
  }
  // 3000 siblings under one element test the length as the loop above tests the depth. They follow
  // the deep elements in the vector: 0 to 2999 are the levels, 3000 to 5999 the siblings.
  for (int i = 0; i < 3000; ++i) chain.push_back(MakeElement(11, chain[10].Get()));
  doc->SetRoot(root.Get());
  Rebuild();
  EXPECT_NE(Left().FindItem(chain[2999].Get()), nullptr);
  EXPECT_EQ(Left().FindItem(chain.back().Get())->parent(), Left().FindItem(chain[10].Get()));
  // The document and the panes let go of this project before the local references to its elements
  // are released.
  doc->SetRoot(nullptr);
  doc->Refresh(hint::Empty);
}

// ---------------------------------------------------------------------------
// Fills that read only where something changed

// Counts how often a pane reads its tree information.
class CountedElement : public EventElement {
 public:
  int reads = 0;
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override {
    // Counted before the base class answers, so a read counts whatever its result. The calls of
    // both panes add up here.
    ++reads;
    return EventElement::GetTreeInfo(mode, pType, pFlags, pIcon, pOverlay, pTreeText, pChild, pSibling);
  }
};

// Shows a text kept outside its fields (as a value or another element's
// text is), so its stamp cannot vouch for what it shows.
class OutsideTextElement : public EventElement {
 public:
  // Public and plain, so that a test can change the shown text without going through a setter that
  // would move the stamp.
  std::string shown = "draft";
  HRESULT GetTreeInfo(LONG, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText, IBasic** pChild,
                      IBasic** pSibling) override {
    return PutTreeInfo(shown, Icon(), 0, pType, pFlags, pIcon, pOverlay, pTreeText, pChild, pSibling);
  }

 protected:
  // Tells the fill that an unchanged stamp proves nothing for this element, so that it has to be
  // read again.
  bool TreeInfoFromBaseFields() const override { return false; }
};

// The root with three inputs folders (9) of three inputs (11) each.
class StampedFillTest : public ViewTest {
 protected:
  // Input i of folder f gets index 3 * f + i in inputs: inputs[4] is "Lys 11" in folders[1], and
  // inputs[7] belongs to folders[2]. The tests below choose their elements by this rule.
  void MakeCountedProject() {
    root = MakeElement(1);
    for (int f = 0; f < 3; ++f) {
      folders.push_back(Counted(9, "Rum " + std::to_string(f), root.Get()));
      for (int i = 0; i < 3; ++i)
        inputs.push_back(Counted(11, "Lys " + std::to_string(f) + std::to_string(i), folders.back().Get()));
    }
    doc->SetRoot(root.Get());
  }
  // Type and text are set before the element is inserted, so it enters its parent complete.
  kvo::com::ComPtr<CountedElement> Counted(LONG type, const std::string& text, IBasic* parent) {
    auto element = kvo::com::MakeObject<CountedElement>();
    element->put_type(type);
    element->put_Text(kvo::com::Bstr::FromAnsi(text).Get());
    parent->InsertChild(element.Get(), nullptr);
    return element;
  }
  void ResetReads() {
    for (auto& f : folders) f->reads = 0;
    for (auto& i : inputs) i->reads = 0;
  }
  // These references let a test reach an element even after it has been deleted from the project.
  std::vector<kvo::com::ComPtr<CountedElement>> folders, inputs;
};

TEST_F(StampedFillTest, AFillReadsOnlyTheChainsAboveAChange) {
  MakeCountedProject();
  Rebuild();
  // The first fill has to read everything; its reads are dropped so that the counts below belong
  // to the second fill alone.
  ResetReads();
  Rebuild();
  for (auto& f : folders) EXPECT_EQ(f->reads, 0) << "nothing changed";
  for (auto& i : inputs) EXPECT_EQ(i->reads, 0) << "nothing changed";

  // The change lies in the middle folder, between two unchanged siblings and two unchanged
  // folders, so each kind of neighbour is checked below.
  inputs[4]->put_Text(kvo::com::Bstr::FromAnsi("Lys ny").Get());
  Rebuild();
  EXPECT_EQ(TextOf(ItemOf(Left(), inputs[4].Get())), "Lys ny");
  EXPECT_GT(inputs[4]->reads, 0) << "the changed element is read again";
  // The fill gets to the changed element from above, so the folder on the way has to be read
  // although its own fields are the same.
  EXPECT_GT(folders[1]->reads, 0) << "so is the element above it";
  for (int i : {3, 5}) EXPECT_EQ(inputs[i]->reads, 0) << "an unchanged sibling still shows what it showed";
  for (int i : {0, 1, 2, 6, 7, 8}) EXPECT_EQ(inputs[i]->reads, 0) << "an unchanged chain is not read";

  // An emptied pane is read whole again.
  ResetReads();
  // With the items gone there is nothing left that an unchanged stamp could vouch for, so skipping
  // would leave gaps in the tree.
  doc->Refresh(hint::Empty);
  Rebuild();
  for (auto& i : inputs) EXPECT_GT(i->reads, 0);
}

TEST_F(StampedFillTest, ChangesInsideClosedItemsShowWhenTheyOpen) {
  MakeCountedProject();
  auto deep = Counted(11, "Dyb", inputs[7].Get());
  Rebuild();
  QTreeWidgetItem* folder = ItemOf(Left(), folders[2].Get());
  QTreeWidgetItem* holder = ItemOf(Left(), inputs[7].Get());
  // Both levels are closed, so the changes below lie inside a closed item that is itself hidden in
  // another.
  holder->setExpanded(false);
  folder->setExpanded(false);

  // A changed text, a new element and a deleted one are the three kinds of change the fill has to
  // carry into closed items.
  deep->put_Text(kvo::com::Bstr::FromAnsi("Dybere").Get());
  auto fresh = Counted(11, "Ny", inputs[7].Get());
  ASSERT_EQ(inputs[8]->Delete(), S_OK);
  Rebuild();
  // The items are opened after the fill and no further Rebuild follows, so opening has to be
  // enough to show the changes.
  folder->setExpanded(true);
  holder->setExpanded(true);
  EXPECT_EQ(ItemOf(Left(), folders[2].Get()), folder);
  EXPECT_EQ(ItemOf(Left(), inputs[7].Get()), holder);
  EXPECT_EQ(TextOf(ItemOf(Left(), deep.Get())), "Dybere");
  ASSERT_NE(ItemOf(Left(), fresh.Get()), nullptr);
  EXPECT_EQ(ItemOf(Left(), fresh.Get())->parent(), holder);
  EXPECT_EQ(ItemOf(Left(), inputs[8].Get()), nullptr);
}

TEST_F(StampedFillTest, ChangesFromAnotherThreadShowInTheNextFill) {
  MakeCountedProject();
  Rebuild();
  ItemOf(Left(), folders[1].Get())->setExpanded(false);
  // As the simulation thread changes what an element shows.
  std::thread([&] {
    // The thread is joined before the fill, so the two never touch the elements at the same time;
    // what is tested is that a stamp moved on another thread is noticed.
    inputs[5]->put_Text(kvo::com::Bstr::FromAnsi("Lys (1)").Get());
    inputs[5]->put_Icon(7);
  }).join();
  Rebuild();
  QTreeWidgetItem* item = ItemOf(Left(), inputs[5].Get());
  EXPECT_EQ(TextOf(item), "Lys (1)");
  ASSERT_TRUE(Left().Filler()->Shown(item));
  EXPECT_EQ(Left().Filler()->Shown(item)->icon, 7);
}

TEST_F(StampedFillTest, AnElementThatCannotVouchForItsTextIsReadOnEveryFill) {
  MakeCountedProject();
  auto outside = kvo::com::MakeObject<OutsideTextElement>();
  outside->put_type(11);
  folders[0]->InsertChild(outside.Get(), nullptr);
  Rebuild();
  // Closing the folder hides the item, so the test also covers an element that nobody sees at the
  // time of the fill.
  ItemOf(Left(), folders[0].Get())->setExpanded(false);
  EXPECT_EQ(TextOf(ItemOf(Left(), outside.Get())), "draft");
  outside->shown = "Lys 42";  // no stamp moves
  Rebuild();
  EXPECT_EQ(TextOf(ItemOf(Left(), outside.Get())), "Lys 42");
}

// What both panes show, item by item in walk order: text, icon, overlay
// and weight.
Lines Shown(CDomaroView& view) {
  Lines lines;
  // Held in a std::function so that the lambda can call itself by name. The walk is recursive,
  // which suits the shallow project it is used on.
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
    // Without a record the line holds just the text. With one, an item Lys one level down with
    // icon 7, overlay 0 and bold type gives "  Lys icon 7 overlay 0 bold".
    const kvo::editor::ShownElement* shown = view.Filler()->Shown(item);
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    line += item->text(0).toStdString();
    if (shown) {
      line += " icon " + std::to_string(shown->icon) + " overlay " + std::to_string(shown->overlay) +
              (shown->bold ? " bold" : "");
    }
    lines.push_back(line);
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
  };
  QTreeWidget* tree = view.Tree();
  for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
  return lines;
}

// A project of the model's own classes, whose texts follow their values,
// their places and other elements.
TEST_F(ViewTest, ARefreshAfterAChangeShowsWhatAFullFillShows) {
  using kvo::com::Bstr;
  using kvo::com::ComPtr;
  auto make = [](const CLSID& clsid, LONG type, const std::string& text, IBasic* parent, IBasic* before = nullptr) {
    ComPtr<IBasic> e;
    // An EXPECT is used because an ASSERT returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_EQ(kvo::server::CreateServerObject(clsid, IBasic::iid, e.PutVoid()), S_OK);
    e->put_type(type);
    e->put_Text(Bstr::FromAnsi(text).Get());
    // Marks the element as shown, so that the fill opens the items above it.
    e->SetFlag(1);
    if (parent) parent->InsertChild(e.Get(), before);
    return e;
  };
  auto project = make(kvo::server::CLSID_Project, 81, "Hus", nullptr);
  auto module = make(kvo::server::CLSID_Module, kvo::elem::TypeInputModule, "Indgange", project.Get());
  module->put_Value(Bstr(u"1").Get());
  std::vector<ComPtr<IBasic>> terminals;
  for (int i = 0; i < 4; ++i)
    terminals.push_back(make(kvo::server::CLSID_SysInput, kvo::elem::TypeSystemInput, "Tryk", module.Get()));
  auto group = make(kvo::server::CLSID_Simple, kvo::elem::TypeGroup, "Stue", project.Get());
  std::vector<ComPtr<IBasic>> flags;
  for (int i = 0; i < 3; ++i)
    flags.push_back(make(kvo::server::CLSID_Bool, kvo::elem::TypeFlag, "Lys " + std::to_string(i), group.Get()));
  flags[2]->SetFlag(kvo::elem::FlagShowValueAlways);
  auto program = make(kvo::server::CLSID_Simple, kvo::elem::TypeProgramConditional, "Lys til", project.Get());
  auto condition = make(kvo::server::CLSID_Condition, kvo::elem::TypeCondition, "Hvis %P", program.Get());
  // The condition's text now depends on another element: when flags[0] is renamed, the condition
  // has to show it although none of its own fields changed.
  condition->put_Link(flags[0].Get());
  doc->SetRoot(project.Get());
  Rebuild();

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The changes build on one another, since the project is not made anew between cases. A new case
  // should keep in mind that by then terminals[3] is deleted and the module's number is 3.
  const Case cases[] = {
      {"a terminal's text", [&] { terminals[1]->put_Text(Bstr(u"Kontakt").Get()); }},
      {"a terminal's note", [&] { terminals[2]->PutSubNote(0, Bstr(u"ved d\u00F8ren").Get()); }},
      {"the module's number", [&] { module->put_Value(Bstr(u"3").Get()); }},
      {"a terminal inserted first", [&] {
         // Inserted before the first terminal, it moves the others one place on, so texts that
         // follow the place change in elements nobody touched.
         make(kvo::server::CLSID_SysInput, kvo::elem::TypeSystemInput, "Ny", module.Get(), terminals[0].Get());
       }},
      {"a terminal deleted", [&] { terminals[3]->Delete(); }},
      {"a flag's text", [&] { flags[0]->put_Text(Bstr(u"Loft").Get()); }},
      {"a shown value", [&] { flags[2]->put_Value(Bstr(u"1").Get()); }},
      {"a group's text", [&] { group->put_Text(Bstr(u"K\u00F8kken").Get()); }},
      {"a program part's text", [&] { condition->put_Text(Bstr(u"N\u00E5r %P").Get()); }},
      {"a flag a program part names", [&] { flags[0]->put_Text(Bstr(u"Kvist").Get()); }},
  };
  for (const Case& c : cases) {
    c.change();
    Rebuild();
    // Taken before the panes are emptied: this is the result of the partial fill, and the full
    // fill after it supplies what it should equal.
    const Lines left = Shown(Left()), right = Shown(Right());
    doc->Refresh(hint::Empty);
    Rebuild();
    EXPECT_EQ(left, Shown(Left())) << c.what;
    EXPECT_EQ(right, Shown(Right())) << c.what;
  }
  doc->SetRoot(nullptr);
}

// ---------------------------------------------------------------------------
// Context menu, double click, help

QPoint LabelOf(CDomaroView& view, QTreeWidgetItem* item) {
  // Gives a point 8 pixels past the icon's width and halfway down the row, so that it falls on the
  // label and not on the expand arrow or the empty space after the text.
  const QRect r = view.Tree()->visualItemRect(item);
  return QPoint(r.left() + view.Tree()->iconSize().width() + 8, r.center().y());
}

TEST_F(ViewTest, RightClickOnAnItemSelectsItAndAsksForTheContextMenu) {
  MakeProject();
  Rebuild();
  // Item positions depend on the layout, so the window is shown and its events are handled before
  // a point is worked out.
  frame->ShowWindow(true);
  ui::PumpEvents();
  QTreeWidgetItem* lampe = ItemOf(Left(), E("Lampe"));
  Left().RightClick(LabelOf(Left(), lampe));
  EXPECT_EQ(Left().SelectedElement(), E("Lampe"));
  EXPECT_EQ(HandlerCalls("ExecuteContext"), Lines{"ExecuteContext"});
  EXPECT_EQ(handler->primary, static_cast<IUnknown*>(E("Lampe")));
  // Beside the label: nothing.
  Left().RightClick(QPoint(Left().Tree()->viewport()->width() - 2, Left().Tree()->visualItemRect(lampe).center().y()));
  // The count is still 1, so the click at the far right of the row asked for no menu.
  EXPECT_EQ(HandlerCalls("ExecuteContext").size(), 1u);
  // The key has no position; it asks for the menu of the selection that the first click left.
  Left().ContextKey();
  EXPECT_EQ(HandlerCalls("ExecuteContext").size(), 2u);
}

TEST_F(ViewTest, DoubleClickGoesToTheCommandsAndDoesNotExpand) {
  MakeProject();
  Rebuild();
  frame->ShowWindow(true);
  ui::PumpEvents();
  QTreeWidgetItem* inputs = ItemOf(Left(), E("Indgange"));
  // Qt expands a closed item on a double click by default, so starting closed makes that visible
  // if it happens.
  inputs->setExpanded(false);
  const QPoint at = LabelOf(Left(), inputs);
  QMouseEvent press(QEvent::MouseButtonDblClick, at, Left().Tree()->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Left().Tree()->viewport(), &press);
  EXPECT_EQ(HandlerCalls("ExecuteDobbeltClick"), Lines{"ExecuteDobbeltClick"});
  EXPECT_FALSE(inputs->isExpanded());
}

// ---------------------------------------------------------------------------
// Drag and drop

class DragTest : public ViewTest {
 protected:
  // The drag tests aim at points in the panes, so the project is filled in and the window laid out
  // before they start.
  void SetUp() override {
    ViewTest::SetUp();
    MakeProject();
    Rebuild();
    frame->ShowWindow(true);
    ui::PumpEvents();
  }
  // Gives null when the item may not be dragged. The caller owns the data and has to keep it until
  // the last event is sent, since Send() passes on a bare pointer.
  std::unique_ptr<QMimeData> Drag(IBasic* element) {
    QTreeWidgetItem* item = ItemOf(Left(), element);
    return Left().BeginDrag(item, LabelOf(Left(), item));
  }
  // Synthesized drag events on a pane's viewport; the effect accepted.
  int Send(QEvent::Type type, CDomaroView& view, const QMimeData* data, QPoint at, Qt::KeyboardModifiers keys) {
    QWidget* target = view.Tree()->viewport();
    // All three actions are offered, so the effect depends on the keys and the pane and not on
    // what the source allows.
    const auto actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    if (type == QEvent::DragEnter) {
      QDragEnterEvent event(at, actions, data, Qt::LeftButton, keys);
      QApplication::sendEvent(target, &event);
      // An enter event only reports whether it was accepted. Move and drop give the effect as Qt's
      // number: 1 copy, 2 move, 4 link, and 0 for a refusal.
      return event.isAccepted() ? 1 : 0;
    }
    if (type == QEvent::DragMove) {
      QDragMoveEvent event(at, actions, data, Qt::LeftButton, keys);
      QApplication::sendEvent(target, &event);
      return event.isAccepted() ? static_cast<int>(event.dropAction()) : 0;
    }
    QDropEvent event(at, actions, data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &event);
    return event.isAccepted() ? static_cast<int>(event.dropAction()) : 0;
  }
};

TEST_F(DragTest, TheTopLevelItemCannotBeDragged) {
  EXPECT_EQ(Drag(E("Indgange")), nullptr);
  auto data = Drag(E("Lys"));
  ASSERT_TRUE(data);
  const auto payload = CClipBoard::Parse(data->data(kvo::editor::kDragFormat).toStdString());
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->processId, static_cast<std::uint32_t>(::getpid()));
  // Both sides go through IBasic*, because a pointer to another base of the same object can hold a
  // different address.
  EXPECT_EQ(payload->element, reinterpret_cast<std::uintptr_t>(static_cast<IBasic*>(E("Lys"))));
  EXPECT_EQ(payload->view, reinterpret_cast<std::uintptr_t>(&Left()));
  EXPECT_FALSE(payload->image.empty());
  // Starting the drag also selects the dragged item.
  EXPECT_EQ(Left().SelectedElement(), E("Lys"));
}

TEST_F(DragTest, ThePayloadReadsBackAndAShortOneIsRefused) {
  CClipBoard c;
  c.x = -3;
  c.y = 7;
  c.processId = 1234;
  // Eight different bytes, so a field cut to 32 bits or read in the wrong order would not come
  // back equal.
  c.element = 0x1122334455667788ull;
  c.view = 42;
  c.image = "PNG";
  const std::string bytes = c.Serialize();
  ASSERT_EQ(bytes.size(), CClipBoard::kHeaderSize + 3);
  // -3 as a 32-bit little-endian number is FD FF FF FF, which also shows that x is the first
  // field.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFD\xFF\xFF\xFF", 4));
  const auto back = CClipBoard::Parse(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x, -3);
  EXPECT_EQ(back->element, c.element);
  EXPECT_EQ(back->image, "PNG");
  // One byte less than the header is refused; the header alone is the shortest input that could
  // hold every fixed field.
  EXPECT_FALSE(CClipBoard::Parse(bytes.substr(0, CClipBoard::kHeaderSize - 1)));
}

TEST_F(DragTest, KeysChooseTheEffectAndTheCommandsAnswer) {
  // The answer 2 differs from most proposals below, so the result shows that the handler's answer
  // decides and not the keys.
  handler->dragAnswer = 2;
  auto data = Drag(E("Lys"));
  ASSERT_TRUE(data);
  const QPoint over = LabelOf(Right(), ItemOf(Right(), E("Styring")));
  ASSERT_EQ(Send(QEvent::DragEnter, Right(), data.get(), over, Qt::NoModifier), 1);
  struct Case {
    Qt::KeyboardModifiers keys;
    const char* call;
  };
  // No key proposes a link (4), Shift a move (2), Ctrl a copy (1), and both together a link again.
  const Case cases[] = {
      {Qt::NoModifier, "TestDrag 4"},
      {Qt::ShiftModifier, "TestDrag 2"},
      {Qt::ControlModifier, "TestDrag 1"},
      {Qt::ControlModifier | Qt::ShiftModifier, "TestDrag 4"},
  };
  for (const auto& c : cases) {
    // Cleared in each round, so the comparison below also fails if a single move asks the handler
    // twice.
    handler->calls.clear();
    EXPECT_EQ(Send(QEvent::DragMove, Right(), data.get(), over, c.keys), 2) << c.call;
    EXPECT_EQ(handler->calls, Lines{c.call});
  }
  EXPECT_EQ(handler->primary, static_cast<IUnknown*>(E("Lys")));
  EXPECT_EQ(handler->secondary, static_cast<IUnknown*>(E("Styring")));
  // The drop hands the last proposed effect to the commands and answers it.
  handler->calls.clear();
  // The last move, with Ctrl and Shift, proposed 4, and the drop gives that and not the handler's
  // answer of 2.
  EXPECT_EQ(Send(QEvent::Drop, Right(), data.get(), over, Qt::NoModifier), 4);
  EXPECT_EQ(handler->calls, Lines{"ExecuteDrop 4"});
}

TEST_F(DragTest, ADropOnItselfIsRefused) {
  // The handler would accept, so the refusal below has to come from the pane.
  handler->dragAnswer = 4;
  auto data = Drag(E("Lys"));
  const QPoint self = LabelOf(Left(), ItemOf(Left(), E("Lys")));
  ASSERT_EQ(Send(QEvent::DragEnter, Left(), data.get(), self, Qt::NoModifier), 1);
  EXPECT_EQ(Send(QEvent::DragMove, Left(), data.get(), self, Qt::NoModifier), 0);
  // The pane refuses without asking the handler at all.
  EXPECT_TRUE(HandlerCalls("TestDrag").empty());
  // Over no item: no effect, and the status text is cleared.
  frame->SetStatusText("Flyt");
  // 30 pixels above the lower edge; the check that follows makes sure that the short tree really
  // has no item there.
  const QPoint below(5, Left().Tree()->viewport()->height() - 30);
  ASSERT_EQ(Left().Tree()->itemAt(below), nullptr);
  EXPECT_EQ(Send(QEvent::DragMove, Left(), data.get(), below, Qt::NoModifier), 0);
  EXPECT_NE(frame->statusBar().GetPaneText(0), "Flyt");
}

TEST_F(DragTest, APayloadOfAnotherProcessOrAGoneElementIsRefused) {
  handler->dragAnswer = 4;
  auto data = Drag(E("Lys"));
  // A genuine payload is the starting point, and each case changes one field of a copy, so a
  // refusal can be put down to that field.
  auto payload = *CClipBoard::Parse(data->data(kvo::editor::kDragFormat).toStdString());
  const QPoint over = LabelOf(Right(), ItemOf(Right(), E("Styring")));
  struct Case {
    const char* what;
    std::function<void(CClipBoard&)> change;
  };
  const Case cases[] = {
      {"another process", [](CClipBoard& c) { c.processId += 1; }},
      {"no pane of this frame", [](CClipBoard& c) { c.view += 8; }},
      {"an element the pane does not show", [this](CClipBoard& c) {
         // The root is a live element of the project, but the panes begin with its children and
         // have no item for it.
         c.element = reinterpret_cast<std::uintptr_t>(static_cast<IBasic*>(root.Get()));
       }},
  };
  for (const auto& c : cases) {
    CClipBoard changed = payload;
    c.change(changed);
    QMimeData foreign;
    const std::string bytes = changed.Serialize();
    // The length is given because the payload is binary and may contain zero bytes, at which a
    // plain C string would end.
    foreign.setData(kvo::editor::kDragFormat, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    Send(QEvent::DragEnter, Right(), &foreign, over, Qt::NoModifier);
    EXPECT_EQ(Send(QEvent::DragMove, Right(), &foreign, over, Qt::NoModifier), 0) << c.what;
    EXPECT_EQ(Send(QEvent::Drop, Right(), &foreign, over, Qt::NoModifier), 0) << c.what;
  }
  // Checked once after the loop: none of the changed payloads got as far as the command handler.
  EXPECT_TRUE(HandlerCalls("TestDrag").empty());
  EXPECT_TRUE(HandlerCalls("ExecuteDrop").empty());
}

TEST_F(DragTest, HoveringASecondOverACollapsedItemExpandsIt) {
  kvo::sys::ManualClock clock;
  kvo::sys::SetClock(&clock);
  // Funktioner has the child Styring in the right pane, so there is something to expand; it is
  // closed first to make the change visible.
  QTreeWidgetItem* outputs = ItemOf(Right(), E("Funktioner"));
  outputs->setExpanded(false);
  auto data = Drag(E("Lys"));
  const QPoint over = LabelOf(Right(), outputs);
  Send(QEvent::DragEnter, Right(), data.get(), over, Qt::NoModifier);
  Send(QEvent::DragMove, Right(), data.get(), over, Qt::NoModifier);
  // The timer runs at 999 ms and again at 1000 ms, which sets the limit to the millisecond without
  // real waiting.
  clock.Advance(999ms);
  Right().OnTimer(9);
  EXPECT_FALSE(outputs->isExpanded());
  clock.Advance(1ms);
  Right().OnTimer(9);
  EXPECT_TRUE(outputs->isExpanded());
  // Ends the hover while the manual clock is still in place; the process then has to let go of
  // that clock before the local object is destroyed.
  Right().DragLeave();
  kvo::sys::SetClock(nullptr);
}

}  // namespace
}  // namespace kvo::doctest
