// Qt keys <-> Windows virtual keys, and the names of keys. The symbol keys
// follow the US layout, plus the three Danish letters.

#include <Qt>

#include <string>

#include "kvo/ui/Menu.h"

namespace kvo::ui {

namespace {

// One row of the table searched in both directions: KeyStrokeFromQt takes the first row whose `qt`
// matches, QtKeyFromVirtualKey the first whose `vk` matches. Several Qt keys may share a virtual
// key, so a round trip can change the key: Key_Colon gives VK_OEM_1, which comes back as
// Key_Semicolon.
struct KeyPair {
  int qt;
  unsigned vk;
};

// Keys whose virtual key does not follow from the key code itself. The
// first row of a virtual key is the one used back to Qt.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, VK_BACK},     {Qt::Key_Tab, VK_TAB},          {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Clear, VK_CLEAR},        {Qt::Key_Return, VK_RETURN},    {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Shift, VK_SHIFT},        {Qt::Key_Control, VK_CONTROL},  {Qt::Key_Alt, VK_MENU},
    {Qt::Key_Pause, VK_PAUSE},        {Qt::Key_CapsLock, VK_CAPITAL}, {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},        {Qt::Key_PageUp, VK_PRIOR},     {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},            {Qt::Key_Home, VK_HOME},        {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},              {Qt::Key_Right, VK_RIGHT},      {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Print, VK_SNAPSHOT},     {Qt::Key_Insert, VK_INSERT},    {Qt::Key_Delete, VK_DELETE},
    {Qt::Key_Help, VK_HELP},          {Qt::Key_Meta, VK_LWIN},        {Qt::Key_Menu, VK_APPS},
    {Qt::Key_NumLock, VK_NUMLOCK},    {Qt::Key_ScrollLock, VK_SCROLL},
    {Qt::Key_Semicolon, VK_OEM_1},    {Qt::Key_Colon, VK_OEM_1},      {Qt::Key_Equal, VK_OEM_PLUS},
    {Qt::Key_Plus, VK_OEM_PLUS},      {Qt::Key_Comma, VK_OEM_COMMA},  {Qt::Key_Less, VK_OEM_COMMA},
    {Qt::Key_Minus, VK_OEM_MINUS},    {Qt::Key_Underscore, VK_OEM_MINUS}, {Qt::Key_Period, VK_OEM_PERIOD},
    {Qt::Key_Greater, VK_OEM_PERIOD}, {Qt::Key_Slash, VK_OEM_2},      {Qt::Key_Question, VK_OEM_2},
    {Qt::Key_QuoteLeft, VK_OEM_3},    {Qt::Key_AsciiTilde, VK_OEM_3}, {Qt::Key_BracketLeft, VK_OEM_4},
    {Qt::Key_BraceLeft, VK_OEM_4},    {Qt::Key_Backslash, VK_OEM_5},  {Qt::Key_Bar, VK_OEM_5},
    {Qt::Key_BracketRight, VK_OEM_6}, {Qt::Key_BraceRight, VK_OEM_6}, {Qt::Key_Apostrophe, VK_OEM_7},
    {Qt::Key_QuoteDbl, VK_OEM_7},
    // Shifted digits.
    {Qt::Key_Exclam, '1'},            {Qt::Key_At, '2'},              {Qt::Key_NumberSign, '3'},
    {Qt::Key_Dollar, '4'},            {Qt::Key_Percent, '5'},         {Qt::Key_AsciiCircum, '6'},
    {Qt::Key_Ampersand, '7'},         {Qt::Key_Asterisk, '8'},        {Qt::Key_ParenLeft, '9'},
    {Qt::Key_ParenRight, '0'},
    // The Danish layout's letters.
    {Qt::Key_AE, VK_OEM_7},           {Qt::Key_Ooblique, VK_OEM_3},   {Qt::Key_Aring, VK_OEM_6},
};

// The names KeyName picks from for keys it can't compute a name for. `plain` is null where the
// extended bit makes no difference to the name, and `extended` is then used in both cases.
struct KeyNames {
  unsigned vk;
  const char* extended;   // as the key is named
  const char* plain;      // named by its scan code without the extended bit
};

constexpr KeyNames kNames[] = {
    {VK_BACK, "Backspace", nullptr},   {VK_TAB, "Tab", nullptr},          {VK_RETURN, "Enter", nullptr},
    {VK_SHIFT, "Shift", nullptr},      {VK_CONTROL, "Ctrl", nullptr},     {VK_MENU, "Alt", nullptr},
    {VK_PAUSE, "Pause", nullptr},      {VK_CAPITAL, "Caps Lock", nullptr},{VK_ESCAPE, "Esc", nullptr},
    {VK_SPACE, "Space", nullptr},      {VK_PRIOR, "Page Up", "Num 9"},    {VK_NEXT, "Page Down", "Num 3"},
    {VK_END, "End", "Num 1"},          {VK_HOME, "Home", "Num 7"},        {VK_LEFT, "Left", "Num 4"},
    {VK_UP, "Up", "Num 8"},            {VK_RIGHT, "Right", "Num 6"},      {VK_DOWN, "Down", "Num 2"},
    {VK_SNAPSHOT, "Prnt Scrn", "Num *"}, {VK_INSERT, "Insert", "Num 0"},  {VK_DELETE, "Delete", "Num Del"},
    {VK_APPS, "Application", nullptr}, {VK_MULTIPLY, "Num *", nullptr},   {VK_ADD, "Num +", nullptr},
    {VK_SUBTRACT, "Num -", nullptr},   {VK_DECIMAL, "Num Del", nullptr},  {VK_DIVIDE, "Num /", "/"},
    {VK_NUMLOCK, "Num Lock", "Pause"}, {VK_SCROLL, "Scroll Lock", nullptr},
    {VK_OEM_1, ";", nullptr},          {VK_OEM_PLUS, "=", nullptr},       {VK_OEM_COMMA, ",", nullptr},
    {VK_OEM_MINUS, "-", nullptr},      {VK_OEM_PERIOD, ".", nullptr},     {VK_OEM_2, "/", nullptr},
    {VK_OEM_3, "`", nullptr},          {VK_OEM_4, "[", nullptr},          {VK_OEM_5, "\\", nullptr},
    {VK_OEM_6, "]", nullptr},          {VK_OEM_7, "'", nullptr},
};

}  // namespace

// Collects the modifiers first, then tries the keypad, the ranges where codes can be computed, and
// last kKeys. Shift, Ctrl and Alt are the only modifiers carried over; the keypad flag shows only
// in the choice of virtual key.
KeyStroke KeyStrokeFromQt(int qtKey, unsigned qtModifiers) {
  KeyStroke k;
  const bool keypad = qtModifiers & Qt::KeypadModifier;
  if (qtModifiers & Qt::ShiftModifier) k.modifiers |= FSHIFT;
  if (qtModifiers & Qt::ControlModifier) k.modifiers |= FCONTROL;
  if (qtModifiers & Qt::AltModifier) k.modifiers |= FALT;
  // Qt reports Shift+Tab as a key of its own, and kKeys turns it into plain VK_TAB, so Shift is
  // set here to keep the two apart.
  if (qtKey == Qt::Key_Backtab) k.modifiers |= FSHIFT;

  // Must come before the general digit test and the table, which would give the main keyboard's
  // keys: keypad 5 becomes VK_NUMPAD5 here, but '5' below. Keypad keys not handled here, such as
  // Enter or Home, fall through and get the same virtual key as their counterparts.
  if (keypad) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
      k.vk = VK_NUMPAD0 + static_cast<unsigned>(qtKey - Qt::Key_0);
      return k;
    }
    switch (qtKey) {
      case Qt::Key_Asterisk: k.vk = VK_MULTIPLY; return k;
      case Qt::Key_Plus: k.vk = VK_ADD; return k;
      case Qt::Key_Minus: k.vk = VK_SUBTRACT; return k;
      case Qt::Key_Slash: k.vk = VK_DIVIDE; return k;
      // The keypad's decimal key may arrive as a period or a comma; both become VK_DECIMAL, which
      // QtKeyFromVirtualKey turns back into a period.
      case Qt::Key_Period:
      case Qt::Key_Comma: k.vk = VK_DECIMAL; return k;
      default: break;
    }
  }
  // Qt's codes for these keys equal the ASCII digits and capital letters, as the Windows virtual
  // keys do, so the value passes unchanged.
  if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)) {
    k.vk = static_cast<unsigned>(qtKey);
    return k;
  }
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
    k.vk = VK_F1 + static_cast<unsigned>(qtKey - Qt::Key_F1);
    return k;
  }
  for (const KeyPair& p : kKeys) {
    if (p.qt == qtKey) {
      k.vk = p.vk;
      return k;
    }
  }
  // A zero `vk` marks a key with no counterpart, though the modifiers may still be set. KeyFilter
  // tests for it and lets such keys go on to the widget.
  k.vk = 0;
  return k;
}

// Returns the bare Qt key, or 0 if there is none. Keypad digits come back as ordinary ones,
// VK_NUMPAD5 as Key_5; QtKeyCombination adds the flag that tells them apart.
int QtKeyFromVirtualKey(unsigned vk) {
  // Checked ahead of kKeys, whose rows for shifted digits would otherwise turn '1' into
  // Key_Exclam.
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return static_cast<int>(vk);
  if (vk >= VK_F1 && vk <= VK_F24) return Qt::Key_F1 + static_cast<int>(vk - VK_F1);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return Qt::Key_0 + static_cast<int>(vk - VK_NUMPAD0);
  switch (vk) {
    case VK_MULTIPLY: return Qt::Key_Asterisk;
    case VK_ADD: return Qt::Key_Plus;
    case VK_SUBTRACT: return Qt::Key_Minus;
    case VK_DIVIDE: return Qt::Key_Slash;
    case VK_DECIMAL: return Qt::Key_Period;
    default: break;
  }
  for (const KeyPair& p : kKeys)
    if (p.vk == vk) return p.qt;
  return 0;
}

int QtKeyCombination(const KeyStroke& k) {
  int key = QtKeyFromVirtualKey(k.vk);
  // Without a key the result is 0 even when modifiers are set, so callers never get a combination
  // of modifiers alone.
  if (!key) return 0;
  int mods = 0;
  if (k.modifiers & FSHIFT) mods |= Qt::ShiftModifier;
  if (k.modifiers & FCONTROL) mods |= Qt::ControlModifier;
  if (k.modifiers & FALT) mods |= Qt::AltModifier;
  // Restores what the bare key lost: VK_NUMPAD5 and '5' both give Key_5, and only this flag
  // separates them.
  if (k.vk >= VK_NUMPAD0 && k.vk <= VK_DIVIDE && k.vk != VK_SEPARATOR) mods |= Qt::KeypadModifier;
  return key | mods;
}

// Judges by virtual key alone, so keys that share one code for both positions, such as VK_RETURN
// and VK_CONTROL, count as not extended.
bool IsExtendedKey(unsigned vk) {
  switch (vk) {
    case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME:
    case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
    case VK_INSERT: case VK_DELETE: case VK_DIVIDE: case VK_NUMLOCK:
    case VK_SNAPSHOT: case VK_LWIN: case VK_APPS:
      return true;
    default:
      return false;
  }
}

// Letters, digits, function keys and keypad digits get computed names, so `extended` matters only
// for keys found in kNames. A key in neither group, such as VK_HELP, gives an empty string.
std::string KeyName(unsigned vk, bool extended) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
  if (vk >= VK_F1 && vk <= VK_F24) return "F" + std::to_string(vk - VK_F1 + 1);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return "Num " + std::to_string(vk - VK_NUMPAD0);
  for (const KeyNames& n : kNames) {
    // For example, VK_HOME is "Home" when extended and "Num 7" when not, while VK_TAB has no plain
    // name and is "Tab" either way.
    if (n.vk == vk) return (!extended && n.plain) ? n.plain : n.extended;
  }
  return {};
}

// The prefixes have a fixed order, whatever way the modifiers were set: Ctrl, Shift and S give
// "Ctrl+Shift+S".
std::string AcceleratorText(const KeyStroke& k) {
  std::string text;
  if (k.modifiers & FCONTROL) text += "Ctrl+";
  if (k.modifiers & FSHIFT) text += "Shift+";
  if (k.modifiers & FALT) text += "Alt+";
  // Asking for the extended name makes VK_DELETE read "Delete" rather than "Num Del".
  return text + KeyName(k.vk, true);
}

}  // namespace kvo::ui
