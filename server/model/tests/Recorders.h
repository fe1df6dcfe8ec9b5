#pragma once
// Beeps and message boxes of the library, recorded instead of given, for
// the life of the object.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvo/server/Message.h"
#include "kvo/sys/Hooks.h"

namespace kvo::testkit {

// Counts the beeps; every beep of the value elements is 100 Hz for 100 ms.
class Beeps {
 public:
  Beeps()
      : old_(kvo::sys::SetBeepHook([this](unsigned f, unsigned ms) {
          EXPECT_EQ(f, 100u);
          EXPECT_EQ(ms, 100u);
          ++count;
        })) {}
  ~Beeps() { kvo::sys::SetBeepHook(std::move(old_)); }
  int count = 0;

 private:
  kvo::sys::BeepHook old_;
};

// Records the boxes and answers OK.
class Boxes {
 public:
  Boxes() {
    old_ = kvo::server::SetMessageHook([this](const std::string& text, const std::string& caption, unsigned flags) {
      shown.push_back({text, caption, flags});
      return static_cast<int>(kvo::server::IdOk);
    });
  }
  ~Boxes() { kvo::server::SetMessageHook(old_); }
  struct Box {
    std::string text, caption;
    unsigned flags;
  };
  std::vector<Box> shown;

 private:
  kvo::server::MessageHook old_;
};

}  // namespace kvo::testkit
