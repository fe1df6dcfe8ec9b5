// Domaro: the project editor.

#include <string>
#include <vector>

#include "kvo/com/ServerStart.h"
#include "kvo/editor/DomaroApp.h"
#include "kvo/sys/Memory.h"

int main(int argc, char** argv) {
  // The editor builds megabytes as it starts (the class tree, the command
  // lists, the window's pictures, then a project): its heap grows in large
  // pages.
  kvo::sys::GrowHeapInLargePages(16u << 20);
  // Started by an automation client: the editor serves it in the
  // background, and the process the client started ends once it serves
  // (handing on its socket) or could not.
  int ready = -1;
  if (kvo::editor::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc)).automation) {
    ready = kvo::com::ServeInBackground();
  }
  return kvo::editor::CDomaroApp().Run(argc, argv, ready);
}
