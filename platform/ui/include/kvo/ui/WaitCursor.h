#pragma once
// The wait cursor over the whole application while an object of this class
// lives (nested ones stack). Main thread only; without an application it
// does nothing.

namespace kvo::ui {

class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool set_ = false;
};

}  // namespace kvo::ui
