#pragma once
// The controls that edit the installation details kept in the sub-notes of
// an element's note: the note combo box, whose drop-down list comes from a
// data table (one entry a line) of the program's "Data" folder merged with
// the user's own additions in the "Userdata" folder beside it, and the
// note static, which shows and stores one sub-note.
//
// A note combo box is described by its dialog template: its two initial
// list items are the sub-note index (decimal) and the table file name; a
// box with only the index has no table.

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvo/server/dialogs/PropDlg.h"
#include "kvo/server/ValueRes.h"

namespace kvo::ui {
class ComboBox;
class Static;
}  // namespace kvo::ui

namespace kvo::server {

// The user's copy of a data table: the "Userdata" folder beside the data
// folder. The installed tables are never written; the user's folder is
// made when its first entry is written.
std::filesystem::path UserTablePath(const std::string& dataFolder, const std::string& tableFile);

// Sub-note `index` of an element's note (empty without an element), and
// writing it.
std::string SubNoteOf(IBasic* element, LONG index);
void PutSubNoteOf(IBasic* element, LONG index, const std::string& text);

// The document's data folder (GetDataDir); empty without an answer.
std::string DataFolderOf(IDomaroDoc* document);

class CNoteCombo : public CBoundValueCtrl<kvo::ui::ComboBox> {
 public:
  // Binds the box to the element, lists the installed table's entries and
  // the user's own, and shows the element's sub-note. Nothing happens
  // without a data folder or without the template's items.
  void FillFromTable(const std::string& dataFolder, IBasic* element);
  // Stores the box's text (without "/", "~", apostrophes, "|" and line
  // breaks) as the sub-note; a text the list does not hold, letter case
  // aside, is added to the user's table. The list itself stays as it is.
  bool OnChange();

  LONG SubNoteIndex() const { return subNoteIndex_; }
  // The user's table this box writes to; empty without a table.
  const std::filesystem::path& TableFile() const { return tableFile_; }

 private:
  std::filesystem::path tableFile_;
  LONG subNoteIndex_ = 0;
  IBasic* element_ = nullptr;  // no reference: valid while the dialog runs
};

// The template of a note combo box: its two initial items are the sub-note
// it edits and the data table its list comes from (none when empty).
kvo::ui::ControlTemplate NoteComboTemplate(int id, int subNote, const char* table, int x, int y, int cx,
                                           std::uint32_t extra = 0);

// The note combo boxes of one dialog, by control id.
class CNoteComboSet {
 public:
  CNoteComboSet(std::initializer_list<int> ids);
  // Attaches each box to its control and binds it (FillFromTable).
  void Fill(kvo::ui::Dialog& dialog, const std::string& dataFolder, IBasic* element);
  // Each box stores its text (OnChange), in the order of the ids.
  void Store();
  // The controls go with the window.
  void Detach();

 private:
  std::vector<std::pair<int, std::unique_ptr<CNoteCombo>>> combos_;
};

// Shows sub-note (the low 16 bits of the option, signed) of the element
// and writes the text back without apostrophes, 0x0F characters and "~".
class CNoteStatic : public CBoundValueCtrl<kvo::ui::Static> {
 public:
  void LoadValue(IBasic* element, IDomaroDoc* document, LONG option) override;
  bool StoreValue() override;
};

}  // namespace kvo::server
