/*
 * Builds a fixed-size menu window, fills it from an INI file and carries out the action behind
 * each option. The constructor settles the actions, creates the widgets and then reads the file,
 * in that order, because the set-up writes straight into the labels and pictures. A click passes
 * the option's number to a handler that parses the file afresh and dispatches on the section's
 * action word. Effects go through three replaceable callables, so this logic can run without
 * opening documents, starting programs or ending the event loop.
 */
#include "kvo/startmenu/Form1.h"

#include <exception>

#include <QGuiApplication>
#include <QScreen>

#include "kvo/startmenu/Colors.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Process.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/MessageBox.h"
#include "kvo/ui/QtBridge.h"

namespace kvo::startmenu {

namespace fs = std::filesystem;
using namespace form1;

namespace {

// The hover frames of the six labels, as designed.
constexpr std::array<ColorRef, kOptions> kFrameColors = {
    0x800080,  // clPurple
    0x00FFFF,  // clYellow
    0x0000FF,  // clRed
    0xFFFF00,  // clAqua
    0xFF00FF,  // clFuchsia
    0x008000,  // clGreen
};

// A name written on Windows: "\" separates folders; the bytes are
// Windows-1252 and the file system's names UTF-8.
std::string ToSystemName(std::string_view ansi) {
  // Converting first keeps the byte-wise replacement below valid: in UTF-8 a backslash byte is
  // never part of a longer character.
  std::string utf8 = kvo::sys::AnsiToUtf8(ansi);
  for (char& c : utf8) {
    if (c == '\\') c = '/';
  }
  return utf8;
}

}  // namespace

MenuActions DefaultMenuActions() {
  MenuActions a;
  a.open = [](const std::string& target) { return kvo::sys::ShellOpen(target); };
  a.run = [](const std::string& program, const std::vector<std::string>& args) {
    std::string error;
    const bool started = kvo::sys::StartDetached(program, args, &error);
    // The menu ignores the returned flag, so this trace is where the reason for a failed start is
    // reported.
    if (!started) kvo::sys::Trace("kvomenu: " + error);
    return started;
  };
  a.quit = [](int exitCode) { kvo::ui::Application::Quit(exitCode); };
  return a;
}

TForm1::TForm1(fs::path programFolder, MenuActions actions)
    : programFolder_(std::move(programFolder)), actions_(std::move(actions)) {
  const MenuActions defaults = DefaultMenuActions();
  // Each callable is defaulted on its own, so a caller may replace one and keep the other two.
  if (!actions_.open) actions_.open = defaults.open;
  if (!actions_.run) actions_.run = defaults.run;
  if (!actions_.quit) actions_.quit = defaults.quit;
  Build();
  FormCreate();
}

TForm1::~TForm1() = default;

fs::path TForm1::menuFolder() const { return programFolder_ / "menu"; }

fs::path TForm1::iniFile() const { return menuFolder() / "menu.ini"; }

PictureBox* TForm1::Image(int n) const {
  const std::array<PictureBox*, kOptions> images = {Image1, Image2, Image3, Image4, Image5, Image6};
  // Options count from 1 and the array from 0, so n = 6 gives images[5]; 0 or 7 gives null.
  return n >= 1 && n <= kOptions ? images[n - 1] : nullptr;
}

HoverLabel* TForm1::Label(int n) const {
  const std::array<HoverLabel*, kOptions> labels = {Label1, Label2, Label3, Label4, Label5, Label6};
  return n >= 1 && n <= kOptions ? labels[n - 1] : nullptr;
}

void TForm1::Build() {
  auto* form = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                        Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  form->setFixedSize(kClientWidth, kClientHeight);
  AttachWidget(form);

  // Made before the other children because Qt stacks later siblings on top; created last, it would
  // cover the options.
  BackGroundImage = new PictureBox(form);
  BackGroundImage->setGeometry(0, 0, kClientWidth, kClientHeight);
  BackGroundImage->setCenter(true);

  PictureBox** images[kOptions] = {&Image1, &Image2, &Image3, &Image4, &Image5, &Image6};
  for (int i = 0; i < kOptions; ++i) {
    auto* image = new PictureBox(form);
    image->setGeometry(kImageX, kImageY[i], kImageWidth, kImageHeight);
    image->setTransparent(kImageTransparent[i]);
    *images[i] = image;
  }

  HoverLabel** labels[kOptions] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6};
  QFont font(kFontFamily);
  font.setPointSize(kFontPoints);
  font.setBold(true);
  for (int i = 0; i < kOptions; ++i) {
    auto* label = new HoverLabel(form);
    label->setFont(font);
    label->move(kLabelX, kLabelY[i]);
    label->setTextColor(ToQColor(kHalmorBlue));
    label->setFrameColor(ToQColor(kFrameColors[i]));
    // The number is captured by value, as i is gone by the time of a click; the first label holds
    // n = 1 and so reads "Option1".
    label->setOnClick([this, n = i + 1] { OptionClick(n); });
    *labels[i] = label;
  }

  // Centred on the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // On an available area of 1920 by 1040 at the origin, center() is (959, 519), so the window's
    // top left corner goes to (639, 279).
    form->move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
}

fs::path TForm1::Below(const fs::path& base, std::string_view ansiName) const {
  return kvo::sys::ResolveNoCase(base, ToSystemName(ansiName));
}

void TForm1::FormCreate() {
  for (int n = 1; n <= kOptions; ++n) Label(n)->setCaption({});
  const IniFile ini(iniFile());

  // The background is loaded even without a name: it then shows nothing.
  BackGroundImage->setStretch(true);
  BackGroundImage->LoadFromFile(Below(menuFolder(), ini.ReadString("General", "BackgroundGraphic", "")));
  SetWindowText(ini.ReadString("General", "TitlebarText", ""));

  // A section without a font size takes the size of the section before it.
  int points = kFontPoints;
  for (int n = 1; n <= kOptions; ++n) {
    const std::string section = "Option" + std::to_string(n);
    // A gap does not end the loop: without "Option3" its label stays empty, and "Option4" is still
    // read.
    if (!ini.SectionExists(section)) continue;
    HoverLabel* label = Label(n);
    label->setCaption(kvo::ui::ToQt(ini.ReadString(section, "Text", "")));
    // A colour name that is not known leaves the colour as it is.
    if (const auto c = ColorFromName(ini.ReadString(section, "ColorNormal", ""))) label->setTextColor(ToQColor(*c));
    if (const auto c = ColorFromName(ini.ReadString(section, "ColorSelected", ""))) label->setFrameColor(ToQColor(*c));
    // A size below one point is no size: the previous one stays.
    if (const int read = ini.ReadInteger(section, "Font", points); read > 0) points = read;
    // With Font=10 in the first section, no Font in the second and Font=0 in the third, all three
    // labels get 10 points.
    label->setPointSize(points);
    if (const std::string graphic = ini.ReadString(section, "Graphic", ""); !graphic.empty()) {
      Image(n)->LoadFromFile(Below(menuFolder(), graphic));
    }
    if (const std::string hint = ini.ReadString(section, "Hint", ""); !hint.empty()) {
      label->setToolTip(kvo::ui::ToQt(hint));
    }
  }
}

// Exceptions are caught here because Qt does not support letting them pass out of an event
// handler.
void TForm1::OptionClick(int n) {
  // Whatever goes wrong in a click is told, and the menu stays.
  try {
    const IniFile ini(iniFile());
    RunAction(ini, "Option" + std::to_string(n));
  } catch (const std::exception& e) {
    kvo::ui::MessageBox(e.what(), "", kvo::ui::MB_OK | kvo::ui::MB_ICONSTOP, this);
  }
}

// Action words are compared with exact case; a missing or unknown one matches no branch and does
// nothing.
void TForm1::RunAction(const IniFile& ini, const std::string& section) {
  const std::string action = ini.ReadString(section, "Action", "");
  std::string folder = programFolder_.string();
  // The closing slash lets "Run" append a relative path by plain concatenation.
  if (folder.empty() || folder.back() != '/') folder += '/';

  if (action == "Open") {
    actions_.open(Below(programFolder_, ini.ReadString(section, "FileName", "")).string());
  } else if (action == "Run") {
    // "program parameters": the parameters are a path below the program
    // folder, handed over as one argument.
    const std::string fileName = ini.ReadString(section, "FileName", "");
    // Only the first blank splits: "viewer docs\my file.txt" under /media/cd runs "viewer" with
    // the single argument "/media/cd/docs/my file.txt".
    const std::size_t blank = fileName.find(' ');
    const std::string program = fileName.substr(0, blank);
    // The length is counted in Windows-1252 bytes, before the conversion to UTF-8 can lengthen the
    // name.
    if (program.empty() || program.size() > kMaxProgram) return;
    const std::string rest = blank == std::string::npos ? std::string() : fileName.substr(blank + 1);
    actions_.run(ToSystemName(program), {folder + ToSystemName(rest)});
  } else if (action == "Browse") {
    actions_.open(folder);
  } else if (action == "Quit") {
    actions_.quit(0);
  }
}

}  // namespace kvo::startmenu
