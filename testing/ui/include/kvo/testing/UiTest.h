#pragma once
// Test support for code that shows windows: linking kvo_testui ends Qt
// after the last test; this saves what a window shows for a person to
// look at.

#include <filesystem>
#include <string_view>

namespace kvo::ui {
class Window;
}

namespace kvo::testing {

// Saves the window's picture as <folder>/<name>.png (the folder is made
// when missing); false when nothing could be saved.
bool SaveScreenshot(const kvo::ui::Window& window, const std::filesystem::path& folder, std::string_view name);

}  // namespace kvo::testing
