// kvomenu: the start window of an installation medium. Everything it shows
// and does comes from "menu/menu.ini" in the folder of the program; it
// takes no arguments.

#include <exception>

#include "kvo/startmenu/Form1.h"
#include "kvo/sys/Paths.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/MessageBox.h"

int main(int argc, char** argv) {
  kvo::ui::Application app(argc, argv, "kvomenu", {.fontsFromStart = true});
  try {
    kvo::startmenu::TForm1 form(kvo::sys::ExecutableFolder());
    return app.Run(&form);
  } catch (const std::exception& e) {
    kvo::ui::MessageBox(e.what(), "", kvo::ui::MB_OK | kvo::ui::MB_ICONSTOP);
    return 1;
  }
}
