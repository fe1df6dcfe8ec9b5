/*
 * Checks the translation between Qt key codes with their modifiers and the toolkit's KeyStroke,
 * which pairs a virtual key with FCONTROL, FSHIFT and FALT flags, and the texts made from such
 * keys. The first test sends a table of keys through both directions; the others pin single cases
 * where the keypad, a shifted symbol or the extended flag changes the result. They call plain
 * functions only and share no state.
 */
#include <gtest/gtest.h>

#include <Qt>

#include "UiTest.h"
#include "kvo/ui/Menu.h"

using namespace kvo::ui;

namespace {

struct KeyCase {
  int qt;
  unsigned vk;
  // Null for the keys added by the loops below, which skips the name check for them.
  const char* name;
};

// The keys the programs bind, each alone, with Ctrl, with Shift and with
// both: to the virtual key and back.
TEST(UiKeys, QtKeysMapToVirtualKeysAndBack) {
  std::vector<KeyCase> keys = {
      {Qt::Key_Delete, VK_DELETE, "Delete"}, {Qt::Key_Insert, VK_INSERT, "Insert"},
      {Qt::Key_Left, VK_LEFT, "Left"},       {Qt::Key_Right, VK_RIGHT, "Right"},
      {Qt::Key_Up, VK_UP, "Up"},             {Qt::Key_Down, VK_DOWN, "Down"},
      {Qt::Key_Home, VK_HOME, "Home"},       {Qt::Key_End, VK_END, "End"},
      {Qt::Key_PageUp, VK_PRIOR, "Page Up"}, {Qt::Key_Escape, VK_ESCAPE, "Esc"},
      {Qt::Key_Tab, VK_TAB, "Tab"},          {Qt::Key_Return, VK_RETURN, "Enter"},
      {Qt::Key_Space, VK_SPACE, "Space"},    {Qt::Key_Backspace, VK_BACK, "Backspace"},
  };
  // Letters, digits and function keys run in sequence in both code sets, so one offset serves
  // both: i = 2 pairs Qt::Key_C with 'C'.
  for (int i = 0; i < 26; ++i) keys.push_back({Qt::Key_A + i, static_cast<unsigned>('A' + i), nullptr});
  for (int i = 0; i < 10; ++i) keys.push_back({Qt::Key_0 + i, static_cast<unsigned>('0' + i), nullptr});
  for (int i = 0; i < 12; ++i) keys.push_back({Qt::Key_F1 + i, VK_F1 + static_cast<unsigned>(i), nullptr});

  const std::pair<Qt::KeyboardModifiers, unsigned> mods[] = {
      {Qt::NoModifier, 0u},
      {Qt::ControlModifier, FCONTROL},
      {Qt::ShiftModifier, FSHIFT},
      {Qt::ControlModifier | Qt::ShiftModifier, FCONTROL | FSHIFT},
  };
  for (const KeyCase& k : keys) {
    for (const auto& [qtMods, winMods] : mods) {
      SCOPED_TRACE(k.vk);
      KeyStroke s = KeyStrokeFromQt(k.qt, qtMods.toInt());
      EXPECT_EQ(s, (KeyStroke{k.vk, winMods}));
      // The way back gives one integer with the modifier bits joined to the key, so it must equal
      // the two inputs combined.
      EXPECT_EQ(QtKeyCombination(s), k.qt | qtMods.toInt());
    }
    if (k.name) {
      EXPECT_EQ(KeyName(k.vk), k.name);
    }
  }
  EXPECT_EQ(KeyName('Q'), "Q");
  EXPECT_EQ(KeyName(VK_F12), "F12");
}

TEST(UiKeys, NumericPadShiftedSymbolsAndUnknownKeys) {
  struct Case {
    int qt;
    Qt::KeyboardModifiers mods;
    KeyStroke expected;
  };
  // The keypad modifier picks another virtual key and leaves no flag behind: Key_7 with it becomes
  // VK_NUMPAD0 + 7 with flags 0. A shifted symbol goes back to the key that carries it, so
  // Key_Exclam is '1' with FSHIFT. A key without a counterpart gives {0, 0}.
  const Case cases[] = {
      {Qt::Key_7, Qt::KeypadModifier, {VK_NUMPAD0 + 7, 0}},
      {Qt::Key_Plus, Qt::KeypadModifier, {VK_ADD, 0}},
      {Qt::Key_Minus, Qt::KeypadModifier, {VK_SUBTRACT, 0}},
      {Qt::Key_Minus, Qt::NoModifier, {VK_OEM_MINUS, 0}},
      {Qt::Key_Enter, Qt::KeypadModifier, {VK_RETURN, 0}},
      {Qt::Key_Exclam, Qt::ShiftModifier, {'1', FSHIFT}},
      {Qt::Key_Backtab, Qt::ShiftModifier, {VK_TAB, FSHIFT}},
      {Qt::Key_AE, Qt::NoModifier, {VK_OEM_7, 0}},
      {Qt::Key_F1, Qt::AltModifier, {VK_F1, FALT}},
      {Qt::Key_VolumeUp, Qt::NoModifier, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyStrokeFromQt(c.qt, c.mods.toInt()), c.expected) << c.qt;
  EXPECT_EQ(QtKeyCombination({VK_NUMPAD0 + 7, 0}), Qt::Key_7 | Qt::KeypadModifier);
  EXPECT_EQ(QtKeyFromVirtualKey(0xFF), 0);
}

TEST(UiKeys, NamesForMenusAndHotKeys) {
  struct Case {
    unsigned vk;
    bool extended;
    const char* name;
  };
  // The extended flag separates keys that share a virtual key: VK_UP is "Num 8" without it and
  // "Up" with it. An unknown key has an empty name.
  const Case cases[] = {
      {VK_UP, false, "Num 8"},     {VK_UP, true, "Up"},        {VK_DELETE, false, "Num Del"},
      {VK_HOME, false, "Num 7"},   {VK_NUMPAD0 + 3, true, "Num 3"}, {VK_F5, false, "F5"},
      {VK_OEM_PERIOD, true, "."},  {0xFF, true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyName(c.vk, c.extended), c.name) << c.vk;
  EXPECT_EQ(AcceleratorText({'X', FCONTROL | FSHIFT}), "Ctrl+Shift+X");
  EXPECT_EQ(AcceleratorText({VK_F1, FSHIFT}), "Shift+F1");
  EXPECT_TRUE(IsExtendedKey(VK_INSERT));
  EXPECT_FALSE(IsExtendedKey(VK_NUMPAD0));
}

}  // namespace
