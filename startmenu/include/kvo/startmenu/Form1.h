#pragma once
// kvomenu's window: a background picture and six options, each a label
// with a picture beside it. What it shows and what a click on an option
// does come from "menu.ini" in the folder "menu" of the program folder;
// the file is read at start and again at every click.

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/startmenu/HoverLabel.h"
#include "kvo/startmenu/IniFile.h"
#include "kvo/startmenu/PictureBox.h"
#include "kvo/ui/Window.h"

namespace kvo::startmenu {

// The effects of the options, replaceable for tests. Each returns whether
// it succeeded; the menu shows nothing either way.
struct MenuActions {
  // Opens a document or folder with the desktop's program for it.
  std::function<bool(const std::string& target)> open;
  // Starts a program (looked up in PATH when its name holds no "/") with
  // its arguments, without waiting for it.
  std::function<bool(const std::string& program, const std::vector<std::string>& args)> run;
  // Ends the program with an exit code.
  std::function<void(int exitCode)> quit;
};

// The defaults: the shell open of kvo::sys, a detached child process, and
// the end of the application's event loop.
MenuActions DefaultMenuActions();

// The fixed design of the window.
namespace form1 {
inline constexpr int kClientWidth = 640;
inline constexpr int kClientHeight = 480;
inline constexpr int kOptions = 6;
inline constexpr int kLabelX = 26;
inline constexpr std::array<int, kOptions> kLabelY = {164, 194, 222, 249, 278, 306};
inline constexpr int kImageX = 278;
inline constexpr std::array<int, kOptions> kImageY = {90, 134, 182, 232, 278, 318};
inline constexpr int kImageWidth = 41;
inline constexpr int kImageHeight = 34;
inline constexpr std::array<bool, kOptions> kImageTransparent = {true, false, false, true, true, false};
inline constexpr int kFontPoints = 8;
inline constexpr char kFontFamily[] = "Arial";
// A program name longer than this is not started.
inline constexpr std::size_t kMaxProgram = 199;
}  // namespace form1

class TForm1 : public kvo::ui::Window {
 public:
  // Builds the window for the program folder and runs FormCreate. Actions
  // left empty take their defaults.
  explicit TForm1(std::filesystem::path programFolder, MenuActions actions = {});
  ~TForm1() override;

  // The set-up from the menu file.
  void FormCreate();
  void Label1Click() { OptionClick(1); }
  void Label2Click() { OptionClick(2); }
  void Label3Click() { OptionClick(3); }
  void Label4Click() { OptionClick(4); }
  void Label5Click() { OptionClick(5); }
  void Label6Click() { OptionClick(6); }
  // Runs the action of section "Option<n>" (1..6).
  void OptionClick(int n);

  const std::filesystem::path& programFolder() const { return programFolder_; }
  std::filesystem::path menuFolder() const;
  std::filesystem::path iniFile() const;

  PictureBox* BackGroundImage = nullptr;
  PictureBox* Image1 = nullptr;
  PictureBox* Image2 = nullptr;
  PictureBox* Image3 = nullptr;
  PictureBox* Image4 = nullptr;
  PictureBox* Image5 = nullptr;
  PictureBox* Image6 = nullptr;
  HoverLabel* Label1 = nullptr;
  HoverLabel* Label2 = nullptr;
  HoverLabel* Label3 = nullptr;
  HoverLabel* Label4 = nullptr;
  HoverLabel* Label5 = nullptr;
  HoverLabel* Label6 = nullptr;

  // Option n's picture and label (1..6).
  PictureBox* Image(int n) const;
  HoverLabel* Label(int n) const;

 private:
  void Build();
  void RunAction(const IniFile& ini, const std::string& section);
  // A file named in the menu file, below `base`.
  std::filesystem::path Below(const std::filesystem::path& base, std::string_view ansiName) const;

  std::filesystem::path programFolder_;
  MenuActions actions_;
};

}  // namespace kvo::startmenu
