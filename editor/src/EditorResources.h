#pragma once
// The editor's own resources: strings, the menu bar and the debug menu, the
// accelerators, and its pictures (PNG, compiled in).

#include <span>
#include <string>

#include "kvo/ui/Resources.h"

namespace kvo::editor {

namespace res {
inline constexpr unsigned MainMenu = 128;
inline constexpr unsigned DebugMenu = 160;
inline constexpr unsigned Accelerators = 128;
inline constexpr unsigned ToolBar = 128;
inline constexpr unsigned ElementIcons = 151;
inline constexpr unsigned FirstMoreIcons = 131;
inline constexpr unsigned LastMoreIcons = 142;
inline constexpr int FirstOverlayImage = 111;
inline constexpr int OverlayCount = 10;
inline constexpr unsigned TitleFunctions = 61235;
inline constexpr unsigned TitleInstallation = 61236;
inline constexpr unsigned SimPane = 61237;
inline constexpr unsigned AnimationPane = 61238;
// The document string: window title, default document name, new-document
// type, filter name, filter extension, file type and type name, each ended
// by a line break but the last.
inline constexpr unsigned DocString = 128;
// kvoprint's template chooser takes these through the resource handle.
inline constexpr unsigned ReportCancel = 61239;
inline constexpr unsigned ReportConfirm = 61240;
inline constexpr unsigned ReportChooserTitle = 61241;
}  // namespace res

// The application's title: the first field of the document string.
std::string AppTitle();
// The name an untitled document shows (the document string's second field).
std::string UntitledName();

const kvo::ui::Resources& EditorResources();
// A picture: bitmap<id>.png, or the tool bar's toolbar<id>.png; empty when
// there is none.
std::span<const unsigned char> EditorBitmap(unsigned id, bool toolbar = false);

}  // namespace kvo::editor
