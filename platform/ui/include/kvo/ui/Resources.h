#pragma once
// The resources of one deliverable: dialog templates, menus, accelerator
// tables and the string table, by id, compiled in. Each deliverable keeps
// its own set (ids of different deliverables may overlap). Texts are
// written in UTF-8 in the source; LoadString gives Windows-1252.

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/ui/Dialog.h"
#include "kvo/ui/Menu.h"

namespace kvo::ui {

struct StringEntry {
  unsigned id;
  const char* text;   // UTF-8
};

class Resources {
 public:
  Resources() = default;
  Resources(std::initializer_list<StringEntry> strings) { AddStrings(strings); }

  void AddStrings(std::initializer_list<StringEntry> strings);
  void AddString(unsigned id, std::string_view utf8);
  void AddDialog(DialogTemplate t);
  void AddMenu(unsigned id, std::vector<MenuItemTemplate> items);
  void AddAccelerators(unsigned id, std::vector<Accel> table);

  // The text of a string (Windows-1252); empty when there is none.
  std::string LoadString(unsigned id) const;
  bool HasString(unsigned id) const;
  // Null when there is no such template.
  const DialogTemplate* FindDialog(int id) const;
  // A new menu bar (or popup) from the menu, null when there is none.
  std::unique_ptr<Menu> LoadMenu(unsigned id, bool menuBar = true) const;
  AcceleratorTable LoadAccelerators(unsigned id) const;

 private:
  std::map<unsigned, std::string> strings_;   // stored as Windows-1252
  std::map<int, DialogTemplate> dialogs_;
  std::map<unsigned, std::vector<MenuItemTemplate>> menus_;
  std::map<unsigned, std::vector<Accel>> accelerators_;
};

}  // namespace kvo::ui
