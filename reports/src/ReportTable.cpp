/*
 * Builds one report section by filling an HTML template with data read from a project's root
 * element. MakeSection reads the time stamp and the template, cuts out the body and runs
 * ReplaceTags, whose tags are answered by TagHandler. At TableStart the template row is taken out
 * of the page and split into cells, and TableBody supplies the finished rows. A table body is
 * built by filling cells with SetCell, storing rows with AddRow and collecting them in order or
 * sorted. The table state in cells_, inTable_, secondPass_ and includeMerged_ is shared by these
 * steps and reset when the table ends.
 */
#include "kvo/print/ReportTable.h"

#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/KvoPrint.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Strings.h"

namespace kvo::print {

using kvo::com::Bstr;
using kvo::com::ComPtr;

namespace {

// Stands for an empty value throughout: Checked produces it, SetCell shows it as a centred dash
// and CompareKeys orders it after other values.
constexpr std::string_view kNbsp = "&nbsp;";
constexpr std::string_view kEmptyCell = "<center>-</center>";
constexpr std::string_view kRowspanTag = "<!--<Halmor TableRowspan=>-->";
constexpr LONG kTreeTextMode = 6;

// Turns a failed read into a SectionError naming what was read. An empty text becomes the blank
// mark in both the raw and the HTML form, so neither is ever empty.
CElementText Checked(HRESULT hr, const Bstr& text, const char* what) {
  if (FAILED(hr)) throw SectionError(std::string("cannot read the element's ") + what);
  std::string raw = text.Ansi();
  if (raw.empty()) return {std::string(kNbsp), std::string(kNbsp)};
  std::string html = HtmlText(raw);
  return {std::move(raw), std::move(html)};
}

// A cell template filled with its value. The cell text comes from an
// installer's template file, so it is not handed to printf: "%%" is a
// percent sign, the first "%s" the value, a further "%s" nothing, and any
// other percent sign stands as it is.
std::string FillCell(std::string_view cell, std::string_view value) {
  // With the value "A", "<TD width=50%>%s</TD>" gives "<TD width=50%>A</TD>". The value is copied
  // in without being scanned, so percent signs inside it survive.
  std::string out;
  out.reserve(cell.size() + value.size());
  bool filled = false;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '%' && i + 1 < cell.size()) {
      if (cell[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (cell[i + 1] == 's') {
        if (!filled) out += value;
        filled = true;
        ++i;
        continue;
      }
    }
    out += cell[i];
  }
  return out;
}

// Splits at each backslash and keeps empty fields, so an empty key still has one field and a key
// ending in a backslash has an empty last one. The views point into the key and must not outlive
// it.
std::vector<std::string_view> Fields(std::string_view key) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = key.find('\\', start);
    fields.push_back(key.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return fields;
}

// True for an empty text too, so the length has to be checked separately.
bool Digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A quicksort around the middle element that stays inside its range
// whatever the comparison answers.
void QuickSort(std::vector<CTableRow>& rows, long lo, long hi, bool ascending) {
  while (lo < hi) {
    // The pivot is a copy because the swaps below may move its row. For ascending keys c, a, b the
    // pivot is a: the first pass swaps c and a, the loop goes on with the range c, b, and that
    // pass gives a, b, c. Rows with equal keys may change places.
    const std::string pivot = rows[static_cast<std::size_t>((lo + hi) / 2)].key;
    auto less = [&](const std::string& a, const std::string& b) {
      const int c = CReportTable::CompareKeys(a, b);
      return ascending ? c < 0 : c > 0;
    };
    long i = lo, j = hi;
    while (i <= j) {
      while (i < hi && less(rows[static_cast<std::size_t>(i)].key, pivot)) ++i;
      while (j > lo && less(pivot, rows[static_cast<std::size_t>(j)].key)) --j;
      if (i <= j) {
        std::swap(rows[static_cast<std::size_t>(i)], rows[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    }
    // Recurse into the smaller part, loop over the larger.
    if (j - lo < hi - i) {
      if (lo < j) QuickSort(rows, lo, j, ascending);
      lo = i;
    } else {
      if (i < hi) QuickSort(rows, i, hi, ascending);
      hi = j;
    }
  }
}

}  // namespace

// The source may be a document or a root element, matching what the two ways of starting a report
// pass on. Once construction succeeds root_ is set, and the other methods use it without a test.
CReportTable::CReportTable(std::string sectionPath, IUnknown* source)
    : CHtmlTemplate(std::move(sectionPath), std::string()), source_(source) {
  document_ = kvo::com::QueryAs<IDomaroDoc>(source);
  if (document_) {
    kvo::com::Variant root;
    if (SUCCEEDED(kvo::com::CallMethod(document_.Get(), kvo::doc::GetRootObject, {}, &root)) &&
        (root.vt == VT_DISPATCH || root.vt == VT_UNKNOWN))
      root_ = kvo::com::QueryAs<IBasic>(root.punkVal);
  } else {
    // A report of a project file hands its root element itself.
    root_ = kvo::com::QueryAs<IBasic>(source);
  }
  if (!root_) throw SectionError("the report source gives no project root");
}

CReportTable::~CReportTable() = default;

// Returns false with an empty text only when reading the template throws a FileError; a
// SectionError goes on to the caller. The time stamp is read first so that the date and time are
// ready when the tags ask for them.
bool CReportTable::MakeSection(std::string& text) {
  text.clear();
  ReadTimeStamp();
  try {
    ReadContent(TemplatePath());
  } catch (const FileError&) {
    return false;
  }
  // A failed search passes npos down the chain, so the text is cut only if the whole pair of body
  // tags is there. "<BODY class=x>abc</BODY>" leaves "abc"; a template without the pair is used
  // whole.
  const std::size_t body = FindNoCase(content_, "<BODY");
  const std::size_t bodyEnd = body == std::string::npos ? body : content_.find('>', body);
  const std::size_t close = bodyEnd == std::string::npos ? bodyEnd : FindNoCase(content_, "</BODY", bodyEnd);
  const std::size_t closeEnd = close == std::string::npos ? close : content_.find('>', close);
  if (closeEnd != std::string::npos) content_ = content_.substr(bodyEnd + 1, close - bodyEnd - 1);
  ReplaceTags();
  text = content_;
  return true;
}

// Takes the first twelve characters of the root's text as year, month, day, hour and minute:
// "202403051430" is 14:30 on 5 March 2024. Any text after them is ignored.
void CReportTable::ReadTimeStamp() {
  Bstr text;
  if (FAILED(root_->get_Text(text.Out()))) throw SectionError("the root gives no text", REPORT_E_NOTIMESTAMP);
  const std::string s = text.Ansi();
  // Checking for digits first means std::stoi cannot throw below and no part can be negative, so
  // hour and minute need only an upper limit.
  if (s.size() < 12 || !Digits(std::string_view(s).substr(0, 12)))
    throw SectionError("the root has no time stamp", REPORT_E_NOTIMESTAMP);
  kvo::sys::LocalTime t;
  t.year = std::stoi(s.substr(0, 4));
  t.month = std::stoi(s.substr(4, 2));
  t.day = std::stoi(s.substr(6, 2));
  t.hour = std::stoi(s.substr(8, 2));
  t.minute = std::stoi(s.substr(10, 2));
  if (t.year < 1970 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59)
    throw SectionError("the root's time stamp is no time", REPORT_E_NOTIMESTAMP);
  dateText_ = kvo::ui::FormatTime("%x", t);
  timeText_ = kvo::ui::FormatTime("%X", t);
}

// Which tags are known depends on inTable_: outside a table TableStart and RepHead, inside one
// TableRowspan and TableData. Anything else gives the illegal-tag text.
std::string CReportTable::TagHandler(const std::string& name, const std::string& value) {
  if (!inTable_) {
    if (kvo::sys::EqualsNoCase(name, "TableStart")) {
      // Set before the row is taken, because TakeRowTemplate scans the cells through this same
      // handler and their tags are known only inside a table.
      inTable_ = true;
      TakeRowTemplate();
      std::string rows = TableBody();
      cells_.clear();
      inTable_ = false;
      secondPass_ = false;
      includeMerged_ = true;
      return rows;
    }
    if (kvo::sys::EqualsNoCase(name, "RepHead")) {
      const long n = LeadingNumber(value);
      // The comparison with "0" tells a real zero from a value without a number. Thus "3" gives
      // note 3 of the root, "0" gives note 0 and "Date" falls through to the stored date.
      if (n >= 1 || value == "0") return SubNoteOf(root_.Get(), n).html;
      if (kvo::sys::EqualsNoCase(value, "Date")) return dateText_;
      if (kvo::sys::EqualsNoCase(value, "Time")) return timeText_;
    }
    return std::string(kIllegalTag);
  }
  if (kvo::sys::EqualsNoCase(name, "TableRowspan")) {
    // The first pass marks the cell being scanned as merged and puts the tag back unchanged, since
    // the number of rows is not known yet. RowSpanPass scans the finished text again and gets the
    // count here.
    if (secondPass_) return std::to_string(rowCount_);
    if (!cells_.empty()) cells_.back().merged = true;
    return std::string(kRowspanTag);
  }
  if (kvo::sys::EqualsNoCase(name, "TableData") && !secondPass_) {
    const long n = LeadingNumber(value);
    // Any value that is not a number makes a free cell.
    if ((n != 0 || value == "0") && !cells_.empty()) cells_.back().column = n;
    // Leaves the placeholder that FillCell later replaces with the cell's value.
    return "%s";
  }
  return std::string(kIllegalTag);
}

// Gives no rows. The result becomes the answer to TableStart, and the call comes while the row
// template is split into cells_ and inTable_ is set.
std::string CReportTable::TableBody() { return {}; }

// Moves the first complete row after the tag out of content_, so the unfilled pattern does not
// appear in the page. Without a complete row nothing is cut and no cell is added, and SetCell then
// throws for any index.
void CReportTable::TakeRowTemplate() {
  // The tag being answered; the row must stand after its comment.
  if (FindNoCase(content_, "TableStart", tagStart_) == std::string::npos) return;
  const std::size_t row = FindNoCase(content_, "<TR", tagEnd_);
  const std::size_t rowEnd = row == std::string::npos ? row : content_.find('>', row);
  if (rowEnd == std::string::npos) return;
  const std::size_t close = FindNoCase(content_, "</TR", rowEnd + 1);
  const std::size_t closeEnd = close == std::string::npos ? close : content_.find('>', close);
  if (closeEnd == std::string::npos) return;
  rowOpening_ = content_.substr(row, rowEnd + 1 - row);
  rowClosing_ = content_.substr(close, closeEnd + 1 - close);
  const std::string cells = content_.substr(rowEnd + 1, close - rowEnd - 1);
  // The row lies behind the current tag, so erasing it leaves the tag's own offsets valid.
  content_.erase(row, closeEnd + 1 - row);

  std::size_t at = 0;
  for (;;) {
    const std::size_t td = FindNoCase(cells, "<TD", at);
    const std::size_t tdEnd = td == std::string::npos ? td : cells.find('>', td);
    const std::size_t end = tdEnd == std::string::npos ? tdEnd : FindNoCase(cells, "</TD", tdEnd + 1);
    const std::size_t endGt = end == std::string::npos ? end : cells.find('>', end);
    if (endGt == std::string::npos) break;
    // The cell is added before its text is scanned, because TagHandler records the column and the
    // merged mark in the last cell.
    cells_.emplace_back();
    cells_.back().text = ScanText(cells.substr(td, endGt + 1 - td));
    at = endGt + 1;
  }
}

// Runs the tag replacement on a fragment while an outer ReplaceTags is still at work on the page.
// The page waits in text meanwhile and content_ holds the fragment; afterwards the page and the
// tag offsets are put back so that the outer run can go on.
std::string CReportTable::ScanText(std::string text) {
  std::swap(content_, text);
  const std::size_t start = tagStart_, end = tagEnd_;
  try {
    ReplaceTags();
  } catch (...) {
    // The page returns to content_ before the exception travels on.
    std::swap(content_, text);
    throw;
  }
  std::swap(content_, text);
  tagStart_ = start;
  tagEnd_ = end;
  return text;
}

// Stores the value for the next BuildRow. The index counts the template's cells from zero, merged
// ones included.
void CReportTable::SetCell(std::size_t i, std::string html, bool emphasis) {
  if (i >= cells_.size()) throw SectionError("the row template has too few cells");
  CCellTemplate& cell = cells_[i];
  cell.value = kvo::sys::EqualsNoCase(html, kNbsp) ? std::string(kEmptyCell) : std::move(html);
  cell.emphasis = emphasis;
}

// Cell values are not cleared here, so a cell that is not set again repeats its last value in the
// next row. With includeMerged_ off, cells that span several rows are left out, as the row that
// opened the span already holds them.
std::string CReportTable::BuildRow() const {
  std::string text = rowOpening_ + "\n";
  for (const CCellTemplate& cell : cells_) {
    if (cell.merged && !includeMerged_) continue;
    text += FillCell(cell.text, cell.emphasis ? "<em>" + cell.value + "</em>" : cell.value);
    text += "\n";
  }
  text += rowClosing_ + "\n";
  return text;
}

// Stores the row built from the present cell values and empties the caller's key for the next one.
// The fields are counted before the key is moved away.
void CReportTable::AddRow(std::string& key) {
  CTableRow row;
  row.text = BuildRow();
  row.fields = static_cast<long>(Fields(key).size());
  row.key = std::move(key);
  rows_.push_back(std::move(row));
  key.clear();
}

// Empties the row store as well, so the next group of rows starts afresh.
std::string CReportTable::RowsInOrder() {
  std::string text;
  for (const CTableRow& row : rows_) text += row.text;
  rows_.clear();
  return text;
}

std::string CReportTable::RowsSorted(bool ascending) {
  if (rows_.size() >= 2) QuickSort(rows_, 0, static_cast<long>(rows_.size()) - 1, ascending);
  return RowsInOrder();
}

// Fills in the row spans once the number of rows is known: with a count of 3, each rowspan tag
// left in the text becomes "3". It must run while the table is being built, since TagHandler knows
// that tag only then.
std::string CReportTable::RowSpanPass(long count, std::string text) {
  rowCount_ = count;
  secondPass_ = true;
  text = ScanText(std::move(text));
  secondPass_ = false;
  return text;
}

// Compares field by field as plain characters, so "10" comes before "9". Blank fields come last in
// ascending order and first in descending order. Only the fields both keys have are compared, so a
// key and its longer extension count as equal.
int CReportTable::CompareKeys(std::string_view a, std::string_view b) {
  const auto fa = Fields(a), fb = Fields(b);
  const std::size_t n = std::min(fa.size(), fb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool na = kvo::sys::EqualsNoCase(fa[i], kNbsp), nb = kvo::sys::EqualsNoCase(fb[i], kNbsp);
    if (na && nb) continue;
    if (na) return 1;
    if (nb) return -1;
    if (const int c = fa[i].compare(fb[i]); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

CElementText CReportTable::TextOf(IBasic* element) {
  Bstr text;
  return Checked(element->get_Text(text.Out()), text, "text");
}

CElementText CReportTable::ValueOf(IBasic* element) {
  Bstr text;
  return Checked(element->get_Value(text.Out()), text, "value");
}

CElementText CReportTable::TreeTextOf(IBasic* element) {
  LONG type = 0, flags = 0, icon = 0, overlay = 0;
  Bstr text;
  // The tree walk's next elements come without a reference.
  IBasic* child = nullptr;
  IBasic* sibling = nullptr;
  const HRESULT hr = element->GetTreeInfo(kTreeTextMode, &type, &flags, &icon, &overlay, text.Out(), &child, &sibling);
  return Checked(hr, text, "tree text");
}

CElementText CReportTable::SubNoteOf(IBasic* element, long index) {
  Bstr text;
  return Checked(element->GetSubNote(index, text.Out()), text, "note");
}

}  // namespace kvo::print
