/*
 * Fills menus through a menu host, addressing entries by position and popups by their text. A path
 * such as "A/B" is walked level by level, opening the popups that exist and creating the others,
 * and the entry then goes to its sorted place in the last one. The insertions share the host and
 * an exclusive id limit; without a host or menu, or with an id at the limit, they do nothing.
 */
#include "kvo/server/commands/MenuBuilder.h"

#include <string>

#include "kvo/com/Bstr.h"

namespace kvo::server {

using kvo::com::Bstr;

CMenuBuilder::CMenuBuilder(IMenuHost* host) : host_(host) {}

LONG CMenuBuilder::Count(LONG_PTR menu) const {
  LONG count = 0;
  if (!host_ || !menu || FAILED(host_->GetMenuItemCount(menu, &count))) return 0;
  return count;
}

std::string CMenuBuilder::TextAt(LONG_PTR menu, LONG position) const {
  Bstr text;
  if (FAILED(host_->GetMenuString(menu, position, text.Out()))) return {};
  return text.Ansi();
}

void CMenuBuilder::Insert(LONG_PTR menu, LONG position, LONG id, std::string_view text) {
  if (!host_ || !menu || id >= limit_) return;
  host_->InsertMenuItem(menu, position, id, Bstr::FromAnsi(text).Get());
}

LONG_PTR CMenuBuilder::TopPopup(LONG position) {
  LONG_PTR bar = 0;
  if (!host_ || FAILED(host_->GetMenuBar(&bar)) || !bar) return 0;
  if (position < 0 || position >= Count(bar)) return 0;
  LONG_PTR popup = 0;
  if (SUCCEEDED(host_->GetSubMenu(bar, position, &popup)) && popup) return popup;
  // A placeholder entry becomes a popup of the same text at the same place.
  const std::string text = TextAt(bar, position);
  if (FAILED(host_->DeleteMenuItem(bar, position))) return 0;
  if (FAILED(host_->InsertSubMenu(bar, position, Bstr::FromAnsi(text).Get(), &popup))) return 0;
  return popup;
}

void CMenuBuilder::InsertAtTop(LONG id, std::string_view text) { Insert(menu_, 0, id, text); }

void CMenuBuilder::Append(LONG id, std::string_view text) { Insert(menu_, -1, id, text); }

void CMenuBuilder::InsertByPath(LONG id, std::string_view text, std::string_view path) {
  // Checked before the walk, so that an id at the limit leaves no empty popups behind.
  if (id >= limit_) return;
  LONG_PTR menu = menu_;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos && menu; slash = path.find('/')) {
    menu = FindOrCreatePopup(menu, path.substr(0, slash));
    path.remove_prefix(slash + 1);
  }
  // The loop stops at the last slash: for "A/B" it opened A, and B is opened here.
  if (!path.empty() && menu) menu = FindOrCreatePopup(menu, path);
  if (!menu) return;
  Insert(menu, SortedPosition(menu, text), id, text);
}

LONG_PTR CMenuBuilder::FindOrCreatePopup(LONG_PTR menu, std::string_view name) {
  if (!host_ || !menu) return 0;
  const LONG count = Count(menu);
  for (LONG i = 0; i < count; ++i) {
    if (TextAt(menu, i) != name) continue;
    LONG_PTR popup = 0;
    if (SUCCEEDED(host_->GetSubMenu(menu, i, &popup)) && popup) return popup;
    // A plain entry of this name gives way to a popup at the same position.
    if (FAILED(host_->DeleteMenuItem(menu, i))) return 0;
    if (FAILED(host_->InsertSubMenu(menu, i, Bstr::FromAnsi(name).Get(), &popup))) return 0;
    return popup;
  }
  LONG_PTR popup = 0;
  if (FAILED(host_->InsertSubMenu(menu, SortedPosition(menu, name), Bstr::FromAnsi(name).Get(), &popup))) return 0;
  return popup;
}

void CMenuBuilder::ClearMenu() {
  // Runs from the end so that deletions do not shift the positions still to come.
  for (LONG i = Count(menu_); i > 0; --i) {
    if (FAILED(host_->DeleteMenuItem(menu_, i - 1))) break;
  }
}

// Works on a menu already in order: "B" among "A" and "C" gets 1, and a text equal to an entry
// goes before it.
LONG CMenuBuilder::SortedPosition(LONG_PTR menu, std::string_view text) {
  const LONG count = Count(menu);
  for (LONG i = 0; i < count; ++i) {
    // std::string compares its bytes as unsigned characters.
    if (TextAt(menu, i).compare(text) >= 0) return i;
  }
  return count;
}

}  // namespace kvo::server
