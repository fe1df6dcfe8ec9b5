// The resources' string table and lookups.

#include <utility>

#include "kvo/sys/Text.h"
#include "kvo/ui/Resources.h"

namespace kvo::ui {

// ---- Resources -------------------------------------------------------------------

void Resources::AddStrings(std::initializer_list<StringEntry> strings) {
  // A null text becomes an empty string, since a string_view must not be built from a null
  // pointer.
  for (const StringEntry& e : strings) AddString(e.id, e.text ? e.text : "");
}

// Stored already converted, so lookups hand out ANSI text. Adding an id again replaces the earlier
// text.
void Resources::AddString(unsigned id, std::string_view utf8) { strings_[id] = kvo::sys::Utf8ToAnsi(utf8); }
void Resources::AddDialog(DialogTemplate t) {
  // Read first, so the key does not depend on a template that has been moved from.
  int id = t.id;
  dialogs_[id] = std::move(t);
}
void Resources::AddMenu(unsigned id, std::vector<MenuItemTemplate> items) { menus_[id] = std::move(items); }
void Resources::AddAccelerators(unsigned id, std::vector<Accel> table) { accelerators_[id] = std::move(table); }

// An unknown id and an empty text both give an empty string; HasString tells them apart.
std::string Resources::LoadString(unsigned id) const {
  auto it = strings_.find(id);
  return it == strings_.end() ? std::string() : it->second;
}

bool Resources::HasString(unsigned id) const { return strings_.count(id) != 0; }

// Points into the table itself, so adding the same id again changes what the caller sees.
const DialogTemplate* Resources::FindDialog(int id) const {
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}

std::unique_ptr<Menu> Resources::LoadMenu(unsigned id, bool menuBar) const {
  auto it = menus_.find(id);
  return it == menus_.end() ? nullptr : Menu::FromTemplate(it->second, menuBar);
}

AcceleratorTable Resources::LoadAccelerators(unsigned id) const {
  auto it = accelerators_.find(id);
  return it == accelerators_.end() ? AcceleratorTable() : AcceleratorTable(it->second);
}

}  // namespace kvo::ui
