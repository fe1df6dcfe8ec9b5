#pragma once
// The rows that tie an element class to its XML tags, and the table that
// tells the reader which class to create for a tag.
//
// An element class keeps one ElementTagTable for all its objects: its rows
// come from ClassTagRows (the vocabulary, kept in one place) and a function
// of the class declares each row's attributes, once per process:
//
//   ElementTagTable& CBool::Tags() {
//     static ElementTagTable table(ClassTagRows(CLSID_Bool), &DeclareRow);
//     return table;
//   }
//   CBool::CBool() { SetTagTable(Tags()); }

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/Guid.h"
#include "kvo/server/XmlDescriptor.h"

namespace kvo::server {

struct TagRowDef {
  LONG type;        // element type number; 0 matches any type
  const char* tag;  // the XML tag
};

struct TagRow {
  LONG type = 0;
  std::string tag;
  bool built = false;            // the class has declared this row's attributes
  CXmlElementDesc descriptor;
};

class ElementTagTable {
 public:
  // Declares the attributes of one row, in order, into row.descriptor.
  using DeclareFn = void (*)(TagRow& row);

  ElementTagTable(std::span<const TagRowDef> rows, DeclareFn declare);
  ~ElementTagTable();
  ElementTagTable(const ElementTagTable&) = delete;
  ElementTagTable& operator=(const ElementTagTable&) = delete;

  // The rows with their descriptors; the first call declares them.
  std::span<TagRow> Rows();

 private:
  std::vector<TagRow> rows_;
  DeclareFn declare_;
  std::once_flag built_;
};

// The rows of an element class's tag table in row order (the order decides
// which tag an element is written with); empty for a class without XML form.
std::span<const TagRowDef> ClassTagRows(REFCLSID clsid);

// The tag-to-class table of the reader, searched from the top with a
// case-sensitive comparison.
struct TagClassRow {
  const char* tag;
  CLSID clsid;
};
std::span<const TagClassRow> TagClassTable();
// The class to create for a tag; null when no class declares it.
const CLSID* ClassOfTag(std::string_view tag);

}  // namespace kvo::server
