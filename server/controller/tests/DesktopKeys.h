#pragma once
// What the desktop tests do as a person would, in their X session: find a
// window by its name, wait for it to go, press keys in it and type.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kvo/testing/XSession.h"

namespace kvo::ctrltest::desktop {

using kvo::testing::XSession;

// The first window whose name matches (a regular expression); empty when
// none showed in time.
inline std::string Find(const char* name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  std::vector<std::string> found;
  XSession::WaitUntil([&] { return !(found = XSession::Windows({"--name", name})).empty(); }, timeout);
  return found.empty() ? std::string() : found[0];
}

inline bool Gone(const char* name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return XSession::WaitUntil([&] { return XSession::Windows({"--name", name}).empty(); }, timeout);
}

inline void Keys(const std::string& window, const std::vector<std::string>& keys) {
  ASSERT_TRUE(XSession::Tool("xdotool", {"windowactivate", "--sync", window}));
  std::vector<std::string> args = {"key", "--delay", "100"};
  args.insert(args.end(), keys.begin(), keys.end());
  ASSERT_TRUE(XSession::Tool("xdotool", args));
}

inline void Type(const std::string& text) {
  ASSERT_TRUE(XSession::Tool("xdotool", {"type", "--delay", "100", text}));
}

}  // namespace kvo::ctrltest::desktop
