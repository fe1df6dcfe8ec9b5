// The library hot-key field.

#include "kvo/server/commands/HotKeyEdit.h"

#include "kvo/com/Bstr.h"
#include "kvo/server/Strings.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/ui/Controls.h"
#include "kvo/ui/Menu.h"

namespace kvo::server {

using kvo::com::Bstr;

namespace {

// Key names are cut where the keyboard layout's names end.
constexpr std::size_t kMaxKeyName = 63;

}  // namespace

// Builds the text in a fixed order: Ctrl, Shift, key name. Other modifier bits add nothing, and
// only the key name is cut to the limit, not the prefixes.
std::string HotKeyDisplayText(unsigned virtualKey, unsigned modifiers) {
  std::string text;
  if (modifiers & kvo::ui::HOTKEYF_CONTROL) text += LoadResString(str::CtrlKeyText);
  if (modifiers & kvo::ui::HOTKEYF_SHIFT) text += LoadResString(str::ShiftKeyText);
  std::string name = kvo::ui::KeyName(virtualKey, false);
  if (name.size() > kMaxKeyName) name.resize(kMaxKeyName);
  return text + name;
}

void CHotKeyEdit::ShowKey() {
  if (!control_) return;
  using namespace kvo::ui;
  // Every combination with Alt is declared invalid, and the control puts Shift in its place. The
  // rules are set even when there is no library to read a key from.
  control_->SetRules(HKCOMB_A | HKCOMB_SA | HKCOMB_CA | HKCOMB_SCA, HOTKEYF_SHIFT);
  if (!library_) return;
  LONG key = 0, modifier = 0;
  if (FAILED(library_->GetInfoLong(Bstr::FromAnsi(libtag::VirtualKey).Get(), &key)) ||
      FAILED(library_->GetInfoLong(Bstr::FromAnsi(libtag::Modifier).Get(), &modifier)))
    return;
  // Reached only when both values were read, so the field never shows a key with a missing
  // modifier.
  control_->SetHotKey(static_cast<unsigned>(key) & 0xFF, static_cast<unsigned>(modifier) & 0xFF);
}

HRESULT CHotKeyEdit::StoreKey() {
  if (!library_ || !control_) return E_FAIL;
  // The control packs the key in the low byte and the modifiers in the next: 0x0241 gives key 0x41
  // (A) and modifiers 2 (Ctrl).
  const unsigned value = control_->GetHotKey();
  const unsigned key = value & 0xFF;
  const unsigned modifiers = (value >> 8) & 0xFF;
  library_->SetInfoLong(Bstr::FromAnsi(libtag::VirtualKey).Get(), static_cast<LONG>(key));
  library_->SetInfoLong(Bstr::FromAnsi(libtag::Modifier).Get(), static_cast<LONG>(modifiers));
  library_->SetInfoString(Bstr::FromAnsi(libtag::KeyText).Get(),
                          Bstr::FromAnsi(HotKeyDisplayText(key, modifiers)).Get());
  return library_->Save(nullptr);
}

}  // namespace kvo::server
