#pragma once
// The table layer under the report sections: fills a section template's
// body, answers RepHead from the project's root element, and turns the
// first table row after a TableStart tag into a row template whose cells a
// section fills once per element it visits.

#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/print/HtmlTemplate.h"

namespace kvo::print {

// A failure that ends the section and with it the page (a root without a
// time stamp, a walk that cannot be made, a cell the row has not got).
// `Code` is what the section's MakeReport answers for it.
class SectionError : public std::runtime_error {
 public:
  explicit SectionError(const std::string& what, HRESULT code = E_FAIL) : std::runtime_error(what), code_(code) {}
  HRESULT Code() const { return code_; }

 private:
  HRESULT code_;
};

struct CCellTemplate {
  std::string text;       // the cell with its tags answered; TableData became "%s"
  bool merged = false;    // carries a TableRowspan tag
  long column = -1;       // the sub-note TableData binds it to
  std::string value;
  bool emphasis = false;
};

// An element's text in its two uses: `key` as sort keys hold it (the text as
// it stands) and `html` as a page shows it (HTML's special characters as
// entities); both are "&nbsp;" when the element gives an empty text.
struct CElementText {
  std::string key;
  std::string html;
};

struct CTableRow {
  std::string text;
  std::string key;
  long fields = 0;        // fields of the key, separated by "\"
};

class CReportTable : public CHtmlTemplate {
 public:
  // The source is the editor's document (its root is taken) or an element,
  // which is then the root; throws SectionError when it is neither.
  CReportTable(std::string sectionPath, IUnknown* source);
  ~CReportTable() override;

  // The section's text; false (text empty) when the template cannot be
  // read. Throws SectionError (or any other error) when the section fails.
  bool MakeSection(std::string& text);

  // The text of one row from the cells' current values (no row is kept).
  std::string BuildRow() const;
  void AddRow(std::string& key);
  std::string RowsInOrder();
  std::string RowsSorted(bool ascending);
  std::string RowSpanPass(long count, std::string text);

  // Two keys as the sorting compares them: <0, 0 or >0.
  static int CompareKeys(std::string_view a, std::string_view b);

  // Element texts; throw when the element cannot tell.
  static CElementText TextOf(IBasic* element);
  static CElementText ValueOf(IBasic* element);
  static CElementText TreeTextOf(IBasic* element);
  static CElementText SubNoteOf(IBasic* element, long index);

  std::size_t CellCount() const { return cells_.size(); }
  const CCellTemplate& Cell(std::size_t i) const { return cells_.at(i); }

 protected:
  std::string TagHandler(const std::string& name, const std::string& value) override;
  // The rows of the current table; the table layer gives none.
  virtual std::string TableBody();

  // Sets cell i to a piece of HTML (SectionError when the row has no such
  // cell); "&nbsp;" becomes "<center>-</center>".
  void SetCell(std::size_t i, std::string html, bool emphasis = false);
  // Sets cell i to an element's text as a page shows it.
  void SetCell(std::size_t i, const CElementText& text, bool emphasis = false) { SetCell(i, text.html, emphasis); }
  // Sub-note cells: from cell `from` on, each cell with a column gets the
  // element's sub-note of that column, up to the first cell without one.
  // Calls `each(column, key text)` for every cell set; the index after the last.
  template <class Each>
  std::size_t SubNoteCells(std::size_t from, IBasic* element, bool emphasis, Each each) {
    std::size_t i = from;
    for (; i < cells_.size() && cells_[i].column != -1; ++i) {
      const long column = cells_[i].column;
      const CElementText value = SubNoteOf(element, column);
      each(column, value.key);
      SetCell(i, value, emphasis);
    }
    return i;
  }
  std::size_t SubNoteCells(std::size_t from, IBasic* element, bool emphasis = false) {
    return SubNoteCells(from, element, emphasis, [](long, const std::string&) {});
  }
  void SetIncludeMerged(bool include) { includeMerged_ = include; }

  IBasic* Root() const { return root_.Get(); }
  IUnknown* Source() const { return source_.Get(); }
  IDomaroDoc* Document() const { return document_.Get(); }

 private:
  void ReadTimeStamp();
  void TakeRowTemplate();
  std::string ScanText(std::string text);

  kvo::com::ComPtr<IUnknown> source_;
  kvo::com::ComPtr<IDomaroDoc> document_;
  kvo::com::ComPtr<IBasic> root_;
  std::vector<CCellTemplate> cells_;
  std::vector<CTableRow> rows_;
  std::string rowOpening_;
  std::string rowClosing_;
  bool inTable_ = false;
  bool includeMerged_ = true;
  long rowCount_ = 0;
  bool secondPass_ = false;
  std::string dateText_;
  std::string timeText_;
};

}  // namespace kvo::print
