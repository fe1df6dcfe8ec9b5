#pragma once
// The loader's small forms: the COM port form and the about box.

#include <functional>
#include <vector>

#include "kvo/ui/Dialog.h"

namespace kvo::fwloader {

class CBootConnection;
class BootHost;

namespace forms {
inline constexpr int kComportTemplate = 300;
inline constexpr int kComportList = 301;
inline constexpr int kComportLabel = 302;
inline constexpr int kAboutTemplate = 400;
}  // namespace forms

// The serial ports COM1 to COM8 that exist: a port in use by another
// program is offered too.
std::vector<int> ExistingPorts();

// The port form: a list of the existing ports; OK connects to the chosen
// one. It keeps the current port between showings.
class ComportForm {
 public:
  ComportForm(CBootConnection& connection, BootHost& host);
  // The port from the settings (1 when the loader has not started here yet).
  int Current() const { return current_; }
  // Shows the form; true when it was confirmed.
  bool ShowModal(kvo::ui::Window* owner);

 private:
  void Confirm(int port);

  CBootConnection& connection_;
  BootHost& host_;
  std::vector<int> ports_;  // list position -> port number
  int current_ = 1;
};

// The about box.
int ShowAboutBox(kvo::ui::Window* owner);

}  // namespace kvo::fwloader
