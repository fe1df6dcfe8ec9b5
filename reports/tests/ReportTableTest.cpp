// The table layer: the body of a section template, RepHead from the root,
// the row template and its cells, rows built, merged and sorted.

#include <gmock/gmock.h>

#include <functional>

#include "ReportRig.h"
#include "kvo/print/ReportTable.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

namespace kvo::print {
namespace {

using kvo::com::ComPtr;
using kvo::printtest::MakeRoot;

// A section whose rows a test writes.
class TestTable : public CReportTable {
 public:
  using CReportTable::CReportTable;
  using CReportTable::SetCell;
  using CReportTable::SetIncludeMerged;
  // Called while MakeSection runs, when the row template is already bound. The text it returns
  // takes the place of the TableStart tag.
  std::function<std::string(TestTable&)> body;

 protected:
  std::string TableBody() override { return body ? body(*this) : std::string(); }
};

// Makes sections from a literal template and a root whose note and time stamp are known. The
// callback passed to Section plays the part of a real section's row code.
class Table : public ::testing::Test {
 protected:
  // The section made from `text` with the root as the source.
  std::string Section(const std::string& text, std::function<std::string(TestTable&)> body = {}) {
    EXPECT_TRUE(kvo::sys::WriteFileAtomic(dir / "s.htm", text));
    TestTable table((dir / "s.htm").string(), root->GetUnknown());
    table.body = std::move(body);
    // A value no template produces, so a section that leaves its output untouched is noticed.
    std::string out = "<unset>";
    EXPECT_TRUE(table.MakeSection(out));
    return out;
  }

  kvo::testing::TempDir dir;
  // The fields are Nul, Kunde, an empty one and Tre, numbered from 0 to 3.
  ComPtr<kvo::printtest::Node> root = MakeRoot("|Nul|Kunde||Tre|");
};

TEST_F(Table, TheBodyWithItsHeaderTagsAnswered) {
  // Text outside the body is dropped, and tag words match in either letter case. The empty field 2
  // gives a non-breaking space; a field that is no number, or a cell tag outside a row, gives the
  // text for an illegal tag.
  EXPECT_EQ(Section("<html><BODY class=x>[<!--<Halmor RepHead=Date>-->|<!--<Halmor RepHead=time>-->|"
                    "<!--<Halmor RepHead=1>-->|<!--<Halmor RepHead=0>-->|<!--<Halmor RepHead=2>-->|"
                    "<!--<Halmor RepHead=x>-->|<!--<Halmor TableData=1>-->]</body></html>"),
            "[25-11-2003|09:30:00|Kunde|Nul|&nbsp;|Ulovlig tag.|Ulovlig tag.]");
  EXPECT_EQ(Section("no body <!--<Halmor RepHead=3>-->"), "no body Tre") << "used whole";
}

TEST_F(Table, AMissingTemplateGivesNothingARootWithoutTimeStampFails) {
  TestTable missing((dir / "none.htm").string(), root->GetUnknown());
  std::string text = "x";
  // A missing template is told by the return value and clears the text, whereas a bad root throws.
  EXPECT_FALSE(missing.MakeSection(text));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(kvo::sys::WriteFileAtomic(dir / "s.htm", "text"));
  // The stamp is year, month, day, hour and minute in the root's text. These are one digit short,
  // have a letter in the minutes, name month 13, or hold no digits. The template has no tags, so
  // the stamp is checked even when nothing asks for it.
  for (const char* stamp : {"20031125093", "2003112509x0", "200313250930", "Projekt"}) {
    SCOPED_TRACE(stamp);
    root->put_Text(kvo::com::Bstr::FromAnsi(stamp).Get());
    TestTable table((dir / "s.htm").string(), root->GetUnknown());
    EXPECT_THROW(table.MakeSection(text), SectionError);
  }
}

TEST_F(Table, TheRowTemplateBindsItsCellsAndEachRowIsBuiltFromIt) {
  std::vector<long> columns;
  const std::string out =
      Section("<table><!--<Halmor TableStart=1>--><TR class=\"r\">pre<TD a><!--<Halmor TableData=1>--></TD>"
              "between<td>fixed 100%%</td><TD><!--<Halmor TableData=x>--></TD><TD><!--<Halmor TableData=0>--></TD>"
              "<TD><!--<Halmor TableData=3>--> <!--<Halmor RepHead=1>--></TD></TR></table>",
              [&](TestTable& t) {
                for (std::size_t i = 0; i < t.CellCount(); ++i) columns.push_back(t.Cell(i).column);
                // SetCell counts cells by position, not by column: cell 0 is the one bound to
                // column 1. Cell 1 is never set and keeps its fixed text.
                t.SetCell(0, "v1");
                // A non-breaking space in either letter case becomes the dash, here in italics
                // because of the last argument. An empty value stays empty.
                t.SetCell(2, "&NBSP;", true);
                t.SetCell(3, "");
                // The value is inserted as it stands; percent signs in it are not read as a
                // format.
                t.SetCell(4, "%s%d");
                EXPECT_THROW(t.SetCell(5, "none"), SectionError);
                return t.BuildRow();
              });
  // A fixed cell and a free cell both have column -1.
  EXPECT_THAT(columns, ::testing::ElementsAre(1, -1, -1, 0, 3));
  EXPECT_EQ(out,
            "<table><TR class=\"r\">\n<TD a>v1</TD>\n<td>fixed 100%</td>\n<TD><em><center>-</center></em></TD>\n"
            "<TD></TD>\n<TD>%s%d Ulovlig tag.</TD>\n</TR>\n</table>");
}

TEST_F(Table, WithoutARowAfterTableStartTheTableHasNoCells) {
  // Starts at a value other than zero, so the zero below must come from the callback.
  std::size_t cells = 99;
  EXPECT_EQ(Section("a<!--<Halmor TableStart=>-->b", [&](TestTable& t) {
              cells = t.CellCount();
              return "rows";
            }),
            "arowsb");
  EXPECT_EQ(cells, 0u);
}

TEST_F(Table, MergedCellsAppearInTheFirstRowOfAGroupWithItsCount) {
  const std::string out = Section(
      "<!--<Halmor TableStart=>--><TR><TD rowspan=<!--<Halmor TableRowspan=>-->>m</TD><TD>%s</TD></TR>",
      [](TestTable& t) {
        std::string text;
        for (int group : {3, 1}) {
          // Merged cells are switched on for the first row of a group and off once it is built, so
          // they occur once per group.
          t.SetIncludeMerged(true);
          for (int row = 0; row < group; ++row) {
            t.SetCell(1, std::to_string(group) + "." + std::to_string(row));
            text += t.BuildRow();
            t.SetIncludeMerged(false);
          }
          // Run after each group: it puts the count into the rowspan tags still open in the text.
          // The first group's tag already holds 3 by then and is not touched by the pass for 1.
          text = t.RowSpanPass(group, std::move(text));
        }
        return text;
      });
  EXPECT_EQ(out,
            "<TR>\n<TD rowspan=3>m</TD>\n<TD>3.0</TD>\n</TR>\n<TR>\n<TD>3.1</TD>\n</TR>\n<TR>\n<TD>3.2</TD>\n</TR>\n"
            "<TR>\n<TD rowspan=1>m</TD>\n<TD>1.0</TD>\n</TR>\n");
}

TEST(Keys, CompareFieldByFieldWithEmptyFieldsLast) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // A backslash separates the fields of a key. Digits compare as text, so 10 comes before 9, and a
  // section that wants numeric order needs a key that gives it.
  for (const Case& c : std::initializer_list<Case>{
           {"a\\x", "a\\&nbsp;", -1},   // an empty second field sorts after
           {"&nbsp;", "zzz", 1},
           {"&NBSP;\\a", "&nbsp;\\b", -1},  // both empty: the next field decides
           {"B", "a", -1},               // bytes, letter case counting
           {"a", "a\\b", 0},             // only the shorter key's fields count
           {"a\\b", "a\\b", 0},
           {"10", "9", -1},
       }) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(CReportTable::CompareKeys(c.a, c.b), c.order);
    // Swapping the keys must turn the sign round, which a sort relies on.
    EXPECT_EQ(CReportTable::CompareKeys(c.b, c.a), -c.order);
  }
}

TEST_F(Table, RowsSortAscendingOrDescendingAndAreDroppedOnceJoined) {
  for (bool ascending : {true, false}) {
    const std::string out = Section("<!--<Halmor TableStart=>--><TR><TD>%s</TD></TR>", [&](TestTable& t) {
      for (const char* key : {"b", "&nbsp;", "a\\2", "c", "a\\1"}) {
        t.SetCell(0, key);
        // AddRow takes the key by reference and leaves it empty, so it gets a copy.
        std::string k = key;
        t.AddRow(k);
        EXPECT_EQ(k, "");
      }
      std::string text = t.RowsSorted(ascending);
      // Joining the rows also empties the table, so a second join gives nothing.
      EXPECT_EQ(t.RowsInOrder(), "");
      return text;
    });
    const std::string rows = "<TR>\n<TD>a\\1</TD>\n</TR>\n<TR>\n<TD>a\\2</TD>\n</TR>\n<TR>\n<TD>b</TD>\n</TR>\n"
                             "<TR>\n<TD>c</TD>\n</TR>\n<TR>\n<TD><center>-</center></TD>\n</TR>\n";
    if (ascending) {
      EXPECT_EQ(out, rows);
    } else {
      EXPECT_TRUE(out.starts_with("<TR>\n<TD><center>-</center></TD>\n</TR>\n"));
      // Descending order starts with the empty key and must end with the smallest one. The
      // position is counted back from the end: the cell plus the close of its row.
      EXPECT_EQ(out.find("<TD>a\\1</TD>"), out.size() - std::string("<TD>a\\1</TD>\n</TR>\n").size());
    }
  }
}

}  // namespace
}  // namespace kvo::print
