// kvoflash: the firmware loader. The letters "d" and "v" anywhere in the
// arguments turn on the debug log to "Debug.Log" and to a log pane.

#include <string>

#include "StartForm.h"
#include "kvo/sys/Paths.h"
#include "kvo/ui/Application.h"

int main(int argc, char** argv) {
  // The arguments only: the program's own name holds a "v".
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(argv[i]) + " ";
  const int logMode = kvo::fwloader::LogModeFromCommandLine(arguments);

  kvo::ui::Application app(argc, argv, "KVO Firmware Loader", {.fontsFromStart = true});
  kvo::fwloader::Tstartform form({kvo::sys::ProgramFolder(), logMode});
  if (!form.Create()) return 1;
  return app.Run(&form);
}
