#pragma once
// Sorted insertion of command items into the editor's menus: under the
// top-level entries of the main window's menu bar, along a path of
// sub-menus, each created at its sorted place when it is missing.

#include <string_view>

#include "kvo/interfaces/CmdUi.h"

namespace kvo::server {

class CMenuBuilder {
 public:
  // The menus are reached through the editor's menu host.
  explicit CMenuBuilder(IMenuHost* host);

  void SetMenu(LONG_PTR menu) { menu_ = menu; }
  LONG_PTR GetMenu() const { return menu_; }
  // No item with an id at or above the limit is inserted.
  void SetLimitId(LONG limit) { limit_ = limit; }
  LONG LimitId() const { return limit_; }

  // The popup of the menu bar's entry at a position (from 0); a plain entry
  // there is turned into a popup of the same text first. 0 when there is no
  // menu bar or no entry at that position.
  LONG_PTR TopPopup(LONG position);
  // A string item at the top, at the end, or at its sorted place along a
  // path of sub-menu names separated by "/" (below the builder's menu).
  void InsertAtTop(LONG id, std::string_view text);
  void Append(LONG id, std::string_view text);
  void InsertByPath(LONG id, std::string_view text, std::string_view path);
  // The sub-menu named `name` in `menu`: an entry of that text that is no
  // popup becomes one in its place; without such an entry a new one is
  // inserted at its sorted place. 0 when the menu refuses.
  LONG_PTR FindOrCreatePopup(LONG_PTR menu, std::string_view name);
  // Removes every entry of the builder's menu.
  void ClearMenu();
  // The position of the first entry whose text (with its tab and key text)
  // compares byte-wise greater than or equal to `text`; the number of
  // entries when there is none.
  LONG SortedPosition(LONG_PTR menu, std::string_view text);

 private:
  LONG Count(LONG_PTR menu) const;
  std::string TextAt(LONG_PTR menu, LONG position) const;
  void Insert(LONG_PTR menu, LONG position, LONG id, std::string_view text);

  IMenuHost* host_;
  LONG_PTR menu_ = 0;
  LONG limit_ = 65535;
};

}  // namespace kvo::server
