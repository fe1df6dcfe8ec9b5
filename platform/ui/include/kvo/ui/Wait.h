#pragma once
// The one way a window's main thread waits for a peer or for another thread.
//
// WaitOnMain serves the main-thread queue (PostToMain), timers and repaints
// until done() holds or the time is up, but the windows that were open when
// it began take no user input meanwhile: clicks, keys, wheel turns, drops
// and close requests meant for them are dropped, not kept for later, so no
// second exchange can start inside the first one. A window opened during the
// wait (a message box that the other thread asked for) takes input as usual.
//
// CommandsOff shows the person that the window is busy: it disables the
// frame's menu bar and tool bar and the given controls while it lives, and
// gives each the state it had back when it goes.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

namespace kvo::ui {

class FrameWindow;
class Window;

// True when done() held before the time was up; a zero timeout serves one
// round. Main thread only.
bool WaitOnMain(const std::function<bool()>& done, std::chrono::milliseconds timeout);

class CommandsOff {
 public:
  explicit CommandsOff(FrameWindow& frame, std::initializer_list<Window*> controls = {});
  ~CommandsOff();
  CommandsOff(const CommandsOff&) = delete;
  CommandsOff& operator=(const CommandsOff&) = delete;

 private:
  struct Held;
  std::vector<Held> held_;
};

}  // namespace kvo::ui
