/*
 * Ends the Qt application after the last test through a global GoogleTest environment, registered
 * during static initialisation, and saves a window's picture as a PNG.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "kvo/testing/UiTest.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Window.h"

namespace kvo::testing {

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { kvo::ui::ShutdownApplication(); }
};

// GoogleTest owns the environment from here on and deletes it itself.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool SaveScreenshot(const kvo::ui::Window& window, const std::filesystem::path& folder, std::string_view name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return kvo::ui::SaveWidgetPng(window.widget(), folder / (std::string(name) + ".png"));
}

}  // namespace kvo::testing
