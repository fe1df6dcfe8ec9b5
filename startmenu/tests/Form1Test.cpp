// kvomenu's window offscreen: the set-up from menu files, what a click on
// each kind of option does (with the shell open, the program start and the
// end recorded instead of done), the fixed design, and pictures of the
// window for a person to look at.

#include "kvo/startmenu/Form1.h"

#include <fstream>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "kvo/startmenu/Colors.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"
#include "kvo/testing/UiTest.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::startmenu {
namespace {

namespace fs = std::filesystem;
using namespace form1;

const QColor kBlue = ToQColor(kHalmorBlue);
// The background, key and picture colours all differ, so one sampled pixel tells which layer is
// showing.
const QColor kBackground(20, 110, 40);
const QColor kKey(255, 0, 255);      // the bottom-left colour of the option pictures
const QColor kPicture(250, 220, 0);  // their middle

// Binary mode keeps CR LF and the single-byte letters as given. The temporary stream closes at the
// end of the statement, so the file is complete when the caller goes on.
void WriteBytes(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// An option picture without an alpha channel: the key colour round a
// block of the picture colour.
void WriteOptionPicture(const fs::path& file) {
  fs::create_directories(file.parent_path());
  QImage image(kImageWidth, kImageHeight, QImage::Format_RGB32);
  image.fill(kKey);
  // The block covers x 10 to 30 and y 8 to 25. That leaves the bottom-left pixel and the point (1,
  // 1) in the key colour and puts (20, 17) inside the block, which are the points the picture test
  // relies on.
  for (int y = 8; y < 26; ++y)
    for (int x = 10; x < 31; ++x) image.setPixelColor(x, y, kPicture);
  // A failed ASSERT returns from this helper only; the test is marked as failed but its body still
  // runs.
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP"));
}

void WriteBackground(const fs::path& file) {
  fs::create_directories(file.parent_path());
  // Much smaller than the window, so a background pixel near the window's far corner proves
  // stretching.
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(kBackground);
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

QImage Grab(const TForm1& form) { return form.widget()->grab().toImage(); }

// A sample medium: six options of every kind, with pictures.
constexpr char kSampleMenu[] =
    "[General]\r\n"
    "BackgroundGraphic=baggrund.png\r\n"
    "TitlebarText=KVO installation\r\n"
    "[Option1]\r\n"
    "Text=L\xE6s manualen\r\n"
    "ColorNormal=clHalmorBlue\r\n"
    "ColorSelected=clYellow\r\n"
    "Font=12\r\n"
    "Graphic=billeder\\bog.bmp\r\n"
    "Hint=Manualen \xE5\x62nes i din PDF-l\xE6ser\r\n"
    "Action=Open\r\n"
    "FileName=Manual\\kvo.pdf\r\n"
    "[Option2]\r\n"
    "Text=Installer programmerne\r\n"
    "ColorNormal=clNavy\r\n"
    "Graphic=billeder\\bog.bmp\r\n"
    "Action=Run\r\n"
    "FileName=install.sh -s\r\n"
    "[Option3]\r\n"
    "Text=Se indholdet af mediet\r\n"
    "ColorNormal=clMaroon\r\n"
    "Graphic=billeder\\bog.bmp\r\n"
    "Action=Browse\r\n"
    "[Option4]\r\n"
    "Text=Afslut\r\n"
    "ColorNormal=clRed\r\n"
    "Font=10\r\n"
    "Graphic=billeder\\bog.bmp\r\n"
    "Action=Quit\r\n";

// Gives each test its own program folder with pictures but no menu file. A test writes the menu,
// calls Open and then compares log with the calls it expects. The recorded actions hold a pointer
// to the fixture, so a form must not outlive it.
class MenuWindow : public ::testing::Test {
 protected:
  MenuWindow() {
    WriteBackground(dir / "menu" / "baggrund.png");
    WriteOptionPicture(dir / "menu" / "billeder" / "bog.bmp");
  }

  void WriteMenu(std::string_view bytes) { WriteBytes(dir / "menu" / "menu.ini", bytes); }

  std::unique_ptr<TForm1> Open() {
    // The callbacks read succeed when they are called, not when the form is opened, so a test can
    // make later calls fail on a form that already exists.
    MenuActions actions;
    actions.open = [this](const std::string& target) {
      log.push_back("open " + target);
      return succeed;
    };
    actions.run = [this](const std::string& program, const std::vector<std::string>& args) {
      std::string line = "run " + program;
      // The separator shows where one argument ends, so a file name with a blank in it can be told
      // from two arguments.
      for (const auto& a : args) line += " | " + a;
      log.push_back(line);
      return succeed;
    };
    // Quitting only leaves a line in the log, so the form stays usable afterwards.
    actions.quit = [this](int code) { log.push_back("quit " + std::to_string(code)); };
    return std::make_unique<TForm1>(dir.path(), std::move(actions));
  }

  // The program folder as the recorded lines name it.
  std::string Folder() const { return dir.path().string() + "/"; }

  kvo::testing::TempDir dir{"kvo-menu"};
  std::vector<std::string> log;
  bool succeed = true;
  kvo::ui::ScriptedDriver driver;  // records any message box
};

// Each row is a menu file and a check of the form opened from it. The rows cover the design's
// defaults, gaps in the options, and values that are empty or unknown.
TEST_F(MenuWindow, SetUpFromTheMenuFile) {
  const struct Case {
    const char* name;
    const char* ini;  // nullptr: no menu file
    std::function<void(const TForm1&)> check;
  } cases[] = {
      {"no menu file", nullptr,
       [](const TForm1& f) {
         // Without a menu file the window still opens, with an empty title and the design's font
         // size and colour.
         EXPECT_EQ(f.GetWindowText(), "");
         EXPECT_FALSE(f.BackGroundImage->HasPicture());
         for (int n = 1; n <= kOptions; ++n) {
           EXPECT_TRUE(f.Label(n)->caption().isEmpty()) << n;
           EXPECT_FALSE(f.Image(n)->HasPicture()) << n;
           EXPECT_EQ(f.Label(n)->pointSize(), kFontPoints) << n;
           EXPECT_EQ(f.Label(n)->textColor(), kBlue) << n;
         }
       }},
      {"no Option3",
       "[General]\nTitlebarText=Menu\n"
       "[Option1]\nText=One\nGraphic=billeder\\bog.bmp\n"
       "[Option2]\nText=Two\nGraphic=billeder\\bog.bmp\n"
       "[Option4]\nText=Four\nGraphic=billeder\\bog.bmp\n",
       [](const TForm1& f) {
         EXPECT_EQ(f.GetWindowText(), "Menu");
         EXPECT_EQ(f.Label2->caption(), "Two");
         EXPECT_TRUE(f.Label3->caption().isEmpty());
         EXPECT_FALSE(f.Image3->HasPicture());
         // A missing section leaves its own option empty but does not stop the options after it
         // from being read.
         EXPECT_EQ(f.Label4->caption(), "Four");
         EXPECT_TRUE(f.Image4->HasPicture());
       }},
      {"colours",
       "[Option1]\nColorNormal=clHalmorBlue\nColorSelected=clLime\n"
       "[Option2]\nColorNormal=clRed\nColorSelected=\n"
       "[Option3]\nColorNormal=dark blue\nColorSelected=clhalmorblue\n"
       "[Option4]\nColorNormal=clnavy\n",
       [](const TForm1& f) {
         EXPECT_EQ(f.Label1->textColor(), QColor(0x00, 0x04, 0x69));
         EXPECT_EQ(f.Label1->frameColor(), QColor(0, 255, 0));
         // Option2 has an empty ColorSelected, which changes nothing, while its valid ColorNormal
         // is still applied.
         EXPECT_EQ(f.Label2->textColor(), QColor(255, 0, 0));
         EXPECT_EQ(f.Label2->frameColor(), QColor(255, 255, 0));  // the design's clYellow
         // Unknown names keep the design's colours.
         EXPECT_EQ(f.Label3->textColor(), kBlue);
         EXPECT_EQ(f.Label3->frameColor(), QColor(255, 0, 0));  // the design's clRed
         // The standard names match in any case, so "clnavy" works where "clhalmorblue" does not.
         EXPECT_EQ(f.Label4->textColor(), QColor(0, 0, 128));
       }},
      {"fonts carried from the section before",
       "[Option1]\nText=a\n[Option2]\nFont=14\n[Option3]\n[Option5]\nFont=11\n[Option6]\nFont=0\n",
       [](const TForm1& f) {
         EXPECT_EQ(f.Label1->pointSize(), 8);  // the first without a size: the design's
         EXPECT_EQ(f.Label2->pointSize(), 14);
         // Option3 names no size and takes the 14 of Option2, the last section that set one.
         EXPECT_EQ(f.Label3->pointSize(), 14);
         EXPECT_EQ(f.Label4->pointSize(), 8);  // no section: untouched
         EXPECT_EQ(f.Label5->pointSize(), 11);
         EXPECT_EQ(f.Label6->pointSize(), 11);  // no size of 0 points
         EXPECT_TRUE(f.Label2->font().bold());
         // A larger font must also make the label taller, because it resizes itself when its font
         // changes.
         EXPECT_GT(f.Label2->height(), f.Label1->height());
       }},
      {"hints", "[Option1]\nText=a\nHint=Starter installationen\n[Option2]\nText=b\nHint=\n",
       [](const TForm1& f) {
         EXPECT_EQ(f.Label1->toolTip(), "Starter installationen");
         EXPECT_TRUE(f.Label2->toolTip().isEmpty());
       }},
      {"pictures present and missing",
       "[General]\nBackgroundGraphic=BAGGRUND.PNG\n"
       "[Option1]\nGraphic=Billeder\\BOG.bmp\n[Option2]\nGraphic=ingen.bmp\n[Option3]\nGraphic=\n"
       "[Option4]\nGraphic=billeder\n",
       [](const TForm1& f) {
         EXPECT_TRUE(f.BackGroundImage->HasPicture());  // found without case
         // The menu says Billeder\BOG.bmp and the disk has billeder/bog.bmp, so both the separator
         // and the case have to be bridged.
         EXPECT_TRUE(f.Image1->HasPicture());
         EXPECT_FALSE(f.Image2->HasPicture());
         EXPECT_FALSE(f.Image3->HasPicture());
         EXPECT_FALSE(f.Image4->HasPicture());  // a folder is no picture
       }},
      {"no background named", "[General]\nTitlebarText=x\n",
       [](const TForm1& f) { EXPECT_FALSE(f.BackGroundImage->HasPicture()); }},
      {"Windows-1252 texts",
       "[General]\r\nTitlebarText=K\xF8kken\r\n[Option1]\r\nText=L\xE6s \x80 \x96\r\n",
       [](const TForm1& f) {
         EXPECT_EQ(f.widget()->windowTitle(), QString::fromUtf8("K\xC3\xB8kken"));
         // The bytes 0x80 and 0x96 are the euro sign and the en dash in Windows-1252 but control
         // codes in Latin-1, so this tells the two encodings apart.
         EXPECT_EQ(f.Label1->caption(), QString::fromUtf8("L\xC3\xA6s \xE2\x82\xAC \xE2\x80\x93"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the menu of the row before, so that a row with a null ini really runs without a file.
    // Removing a file that does not exist is no error.
    fs::remove(dir / "menu" / "menu.ini");
    if (c.ini) WriteMenu(c.ini);
    // The temporary form lives until the end of this statement, long enough for the check.
    c.check(*Open());
  }
  // Bad values and missing pictures are passed over without a message box.
  EXPECT_TRUE(driver.boxes().empty());
}

// One form serves all rows, while the menu file changes under it. In the expected lines <f> stands
// for the program folder, and an empty list means that the click must do nothing.
TEST_F(MenuWindow, ClickedOptionsDoWhatTheirActionSays) {
  // The two names lie on either side of the limit: a program name of kMaxProgram characters is
  // started, and one character more makes the click do nothing.
  const std::string longName(kMaxProgram + 1, 'p');
  const std::string longestName(kMaxProgram, 'p');
  // For Run the text is split at the first blank, and the rest is one argument with the program
  // folder put before it: "viewer docs\read me.txt" gives viewer and <f>docs/read me.txt. With no
  // blank the argument is the folder alone. A quoted value that starts with a blank leaves the
  // program name empty, so nothing runs. Action names must match in case.
  const struct Case {
    std::string option;  // the keys of [Option1]
    std::vector<std::string> expected;
  } cases[] = {
      {"Action=Open\nFileName=docs\\manual.pdf", {"open <f>docs/manual.pdf"}},
      {"Action=Open\nFileName=\\top.txt", {"open <f>top.txt"}},
      {"Action=Run\nFileName=viewer -s", {"run viewer | <f>-s"}},
      {"Action=Run\nFileName=viewer docs\\read me.txt", {"run viewer | <f>docs/read me.txt"}},
      {"Action=Run\nFileName=viewer", {"run viewer | <f>"}},
      {"Action=Run\nFileName=tools\\setup.sh /x", {"run tools/setup.sh | <f>/x"}},
      {"Action=Run\nFileName=" + longestName + " x", {"run " + longestName + " | <f>x"}},
      {"Action=Run\nFileName=" + longName + " x", {}},
      {"Action=Run\nFileName=\" viewer\"", {}},
      {"Action=Run\nFileName=", {}},
      {"Action=Browse", {"open <f>"}},
      {"Action=Quit", {"quit 0"}},
      {"Action=open\nFileName=docs\\manual.pdf", {}},
      {"Action=QUIT", {}},
      {"Action=", {}},
      {"FileName=docs\\manual.pdf", {}},
  };
  // The form opens on an empty menu, so what a click does can only come from the file written
  // later.
  WriteMenu("");
  auto form = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // The file is read again at each click.
    WriteMenu("[Option1]\n" + c.option + "\n");
    // Each row is compared with its own calls only.
    log.clear();
    form->Label1Click();
    std::vector<std::string> expected;
    for (std::string line : c.expected) {
      // The line is a copy, so the marker can be replaced in place; its length is 3.
      if (const auto at = line.find("<f>"); at != std::string::npos) line.replace(at, 3, Folder());
      expected.push_back(line);
    }
    EXPECT_EQ(log, expected);
  }
  EXPECT_TRUE(driver.boxes().empty());
}

// The menu the program folder ships: written as a medium's menu is (Windows-
// 1252, CR LF), with its pictures, and one option of each kind.
TEST_F(MenuWindow, TheShippedSampleMenuShowsAndDoesEachKindOfOption) {
  const fs::path shipped = fs::path(KVO_DATA_DIR) / "menu";
  // An unreadable file becomes empty text and fails the next check, instead of an empty optional
  // being used.
  const std::string ini = kvo::sys::ReadFile(shipped / "menu.ini").value_or("");
  ASSERT_FALSE(ini.empty());
  // Each line feed must follow a carriage return. The test for at > 0 comes first because a line
  // feed at the very start has no character before it.
  for (std::size_t at = ini.find('\n'); at != std::string::npos; at = ini.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && ini[at - 1] == '\r') << "line end at " << at;
  // The letter b is written as \x62 because a hex escape takes in every hex digit that follows,
  // and a plain b would become part of it. In UTF-8 the first letter would be the two bytes C3 85.
  EXPECT_NE(ini.find("Text=\xC5\x62n vejledningen"), std::string::npos) << "Windows-1252, not UTF-8";

  // The fixture's own pictures go first, so a picture missing from the shipped folder cannot be
  // covered by one of them.
  fs::remove_all(dir / "menu");
  fs::copy(shipped, dir / "menu", fs::copy_options::recursive);
  auto form = Open();
  EXPECT_EQ(form->GetWindowText(), "KVO installation - startmenu");
  EXPECT_TRUE(form->BackGroundImage->HasPicture());
  for (int n = 1; n <= kOptions; ++n) {
    SCOPED_TRACE(n);
    // The shipped menu fills the first four options and leaves the others without caption or
    // picture.
    EXPECT_EQ(form->Label(n)->caption().isEmpty(), n > 4);
    EXPECT_EQ(form->Image(n)->HasPicture(), n <= 4);
  }
  EXPECT_EQ(form->Label1->caption(), QString::fromUtf8("\xC3\x85\x62n vejledningen"));
  // Quit comes last but is only recorded, so the form can still be photographed below.
  for (int n = 1; n <= 4; ++n) form->OptionClick(n);
  // The program keeps its relative name, while its argument gets the program folder in front.
  EXPECT_EQ(log, (std::vector<std::string>{"open " + Folder() + "menu/Vejledning.html",
                                           "run ./Domaro | " + Folder() + "menu/Eksempel.kvo", "open " + Folder(),
                                           "quit 0"}));
  // The log shows only the name that was asked for, so the document's presence is checked
  // separately.
  EXPECT_TRUE(fs::exists(dir / "menu" / "Vejledning.html"));
  EXPECT_TRUE(driver.boxes().empty());
  ASSERT_TRUE(kvo::testing::SaveScreenshot(*form, KVO_STARTMENU_SHOT_DIR, "sample-menu"));
}

TEST_F(MenuWindow, OpenFindsTheFileBelowTheProgramFolderWithoutCase) {
  WriteBytes(dir / "Manual" / "KVO.pdf", "%PDF");
  WriteMenu("[Option5]\r\nAction=Open\r\nFileName=manual\\kvo.pdf\r\n");
  Open()->Label5Click();
  // The recorded path has the spelling on disk, not the one in the menu, which matters where file
  // names are case-sensitive.
  EXPECT_EQ(log, std::vector<std::string>{"open " + Folder() + "Manual/KVO.pdf"});
}

TEST_F(MenuWindow, AMissingOptionOrAFailedShellCallShowsNothing) {
  WriteMenu(kSampleMenu);
  auto form = Open();
  // Shown before the clicks, so the last check proves that failed calls do not close the window.
  form->ShowWindow(true);
  succeed = false;
  form->Label1Click();
  form->Label2Click();
  form->Label3Click();
  form->Label5Click();  // no section Option5
  form->Label6Click();
  // Manual/kvo.pdf does not exist here, so the name is passed on as the menu spells it, with the
  // slash turned. The three failing calls are still made, once each, and the two options without a
  // section add nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"open " + Folder() + "Manual/kvo.pdf",
                                           "run install.sh | " + Folder() + "-s", "open " + Folder()}));
  EXPECT_TRUE(driver.boxes().empty());
  EXPECT_TRUE(driver.errors().empty());
  EXPECT_TRUE(form->IsWindowVisible());
}

// The events are sent straight to the label, so the test needs no real pointer and does not depend
// on where the window is.
TEST_F(MenuWindow, TheMouseHoversAndClicksALabel) {
  WriteMenu(kSampleMenu);
  auto form = Open();
  form->ShowWindow(true);
  HoverLabel* label = form->Label4;
  const QPointF inside(3, 3);
  QEnterEvent enter(inside, label->mapTo(form->widget(), inside), label->mapToGlobal(inside));
  QApplication::sendEvent(label, &enter);
  EXPECT_TRUE(label->hovered());
  // The button that changed and the buttons still held are separate arguments: a press has the
  // left button in both, a release has no button held.
  QMouseEvent press(QEvent::MouseButtonPress, inside, label->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, label->mapToGlobal(inside), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(label, &press);
  QApplication::sendEvent(label, &release);
  // Option4 is Quit in the sample, and press plus release make exactly one call.
  EXPECT_EQ(log, std::vector<std::string>{"quit 0"});
  // Released outside the label: no click.
  const QPointF outside(-5, -5);
  QMouseEvent releaseOutside(QEvent::MouseButtonRelease, outside, label->mapToGlobal(outside), Qt::LeftButton,
                             Qt::NoButton, Qt::NoModifier);
  // The first release used up the press, so the label must be pressed again before the release
  // outside can mean anything.
  QApplication::sendEvent(label, &press);
  QApplication::sendEvent(label, &releaseOutside);
  // Still the one line from the first click.
  EXPECT_EQ(log.size(), 1u);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(label, &leave);
  EXPECT_FALSE(label->hovered());
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(MenuWindow, TheFixedDesign) {
  WriteMenu(kSampleMenu);
  auto form = Open();
  form->ShowWindow(true);
  EXPECT_EQ(form->widget()->size(), QSize(kClientWidth, kClientHeight));
  EXPECT_EQ(form->GetWindowText(), "KVO installation");
  EXPECT_EQ(form->BackGroundImage->geometry(), QRect(0, 0, kClientWidth, kClientHeight));
  EXPECT_TRUE(form->BackGroundImage->stretch());
  // The positions are written out instead of taken from the form's constants, so a changed
  // constant makes the test fail.
  const int labelY[] = {164, 194, 222, 249, 278, 306};
  const int imageY[] = {90, 134, 182, 232, 278, 318};
  for (int n = 1; n <= kOptions; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(form->Label(n)->pos(), QPoint(26, labelY[n - 1]));
    EXPECT_EQ(form->Image(n)->geometry(), QRect(278, imageY[n - 1], 41, 34));
    // Only these three pictures let the background through.
    EXPECT_EQ(form->Image(n)->transparent(), n == 1 || n == 4 || n == 5);
    EXPECT_TRUE(form->Label(n)->font().bold());
    // family() gives the family asked for, not the font the system puts in its place, so this
    // holds without Arial installed.
    EXPECT_EQ(form->Label(n)->font().family(), "Arial");
  }
  const QColor frames[] = {{128, 0, 128}, {255, 255, 0}, {255, 0, 0}, {0, 255, 255}, {255, 0, 255}, {0, 128, 0}};
  EXPECT_EQ(form->Label1->frameColor(), QColor(255, 255, 0));  // from the sample's ColorSelected
  // Starts at 2 because the sample gives Option1 a ColorSelected, which replaces the first colour
  // of the list.
  for (int n = 2; n <= kOptions; ++n) EXPECT_EQ(form->Label(n)->frameColor(), frames[n - 1]) << n;
}

TEST_F(MenuWindow, WhatTheWindowShows) {
  WriteMenu(kSampleMenu);
  auto form = Open();
  form->ShowWindow(true);
  // Lets pending events from showing the window be handled before it is grabbed.
  kvo::ui::PumpEvents();
  const QImage shown = Grab(*form);
  // The pixel positions below mean something only at this size, so the test stops here if it
  // differs.
  ASSERT_EQ(shown.size(), QSize(kClientWidth, kClientHeight));
  // The background is stretched over the whole window.
  EXPECT_EQ(shown.pixelColor(1, 1), kBackground);
  // An unstretched background would end at 64 by 48.
  EXPECT_EQ(shown.pixelColor(638, 478), kBackground);
  // Image1 and Image4 let the background through where the picture has
  // its bottom-left colour; Image2 and Image3 do not.
  for (int n : {1, 4}) {
    // One pixel in from the corner lies in the border of key colour, since the block starts at
    // (10, 8); the point 20 across and 17 down lies in the block.
    EXPECT_EQ(shown.pixelColor(kImageX + 1, kImageY[n - 1] + 1), kBackground) << n;
    EXPECT_EQ(shown.pixelColor(kImageX + 20, kImageY[n - 1] + 17), kPicture) << n;
  }
  for (int n : {2, 3}) EXPECT_EQ(shown.pixelColor(kImageX + 1, kImageY[n - 1] + 1), kKey) << n;
  // The labels draw no background of their own.
  EXPECT_EQ(shown.pixelColor(kLabelX, kLabelY[0]), kBackground);
  ASSERT_TRUE(kvo::testing::SaveScreenshot(*form, KVO_STARTMENU_SHOT_DIR, "menu"));

  // The frame shows while the mouse is over a label, in its colour.
  form->Label1->setHovered(true);
  // Setting the state directly stands in for the mouse, and lets two labels be hovered at once.
  form->Label3->setHovered(true);
  const QImage hovered = Grab(*form);
  const QRect r1 = form->Label1->geometry();
  const QRect r3 = form->Label3->geometry();
  EXPECT_EQ(hovered.pixelColor(r1.topLeft()), QColor(255, 255, 0));
  // bottomRight is the last pixel inside the label, so this fails if the frame is drawn one pixel
  // too far out and clipped.
  EXPECT_EQ(hovered.pixelColor(r1.bottomRight()), QColor(255, 255, 0));
  // Option3 sets no ColorSelected, so its frame has the design's red.
  EXPECT_EQ(hovered.pixelColor(r3.topRight()), QColor(255, 0, 0));
  EXPECT_EQ(hovered.pixelColor(form->Label2->geometry().topLeft()), kBackground);
  ASSERT_TRUE(kvo::testing::SaveScreenshot(*form, KVO_STARTMENU_SHOT_DIR, "menu-hover"));
  form->Label1->setHovered(false);
  // Ending the hover must repaint the corner without the frame.
  EXPECT_EQ(Grab(*form).pixelColor(r1.topLeft()), kBackground);
}

}  // namespace
}  // namespace kvo::startmenu
