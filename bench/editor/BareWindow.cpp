// A bare main window on the same layer as the editor, started the same way:
// the reference of the start-up measurement.

#include "kvo/ui/Application.h"
#include "kvo/ui/Frame.h"

int main(int argc, char** argv) {
  kvo::ui::Application app(argc, argv, "Bare");
  kvo::ui::FrameWindow frame;
  frame.SetWindowText("Bare");
  frame.MoveWindow({0, 0, 800, 600});
  return app.Run(&frame);
}
