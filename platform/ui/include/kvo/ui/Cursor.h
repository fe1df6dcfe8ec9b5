#pragma once
// The wait cursor over the whole application while a long operation runs on
// the main thread.

namespace kvo::ui {

// Shows the wait cursor from construction to destruction; nests.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool shown_ = false;
};

}  // namespace kvo::ui
