// The section classes over small project trees: which elements give rows,
// what their cells hold, how they merge and sort, and when a section fails.

#include <gmock/gmock.h>

#include <optional>

#include "ReportRig.h"
#include "kvo/print/ReportSections.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

namespace kvo::print {
namespace {

using kvo::com::ComPtr;
using kvo::printtest::Add;
using kvo::printtest::Node;

// Small element trees are turned into report sections here, and the returned text is compared with
// literal HTML. A test adds modules and other elements under the fixture's root, then calls Run,
// which writes a template to a temporary file, makes the section from it and checks the result
// code. The templates are put together from the start tag, free cells that the section fills
// itself, and numbered cells that take one field of an element's note. The tree belongs to one
// test and keeps growing within it, so a later Run also sees what was added for an earlier one.
constexpr const char* kStart = "<!--<Halmor TableStart=>-->";
// The x is no column number, so the table layer leaves the cell's column at -1 and the section
// fills it by position.
constexpr const char* kFree = "<TD><!--<Halmor TableData=x>--></TD>";
// The number picks a field of the note, split at the bars and counted from zero: for "|a1|b1|",
// Data(1) gives b1. A field the note lacks shows as a centred dash.
std::string Data(int column) { return "<TD><!--<Halmor TableData=" + std::to_string(column) + ">--></TD>"; }

class Sections : public ::testing::Test {
 protected:
  // The document gets the root while it is still empty; tests add children to the same node
  // afterwards.
  void SetUp() override { doc->SetRoot(root->GetUnknown()); }

  // The section of `kind` from a template that holds `text`.
  std::string Run(SectionKind kind, const std::string& text, HRESULT expected = S_OK) {
    // The same file name serves each call, so several sections can be made in one test. EXPECT is
    // needed because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(kvo::sys::WriteFileAtomic(dir / "s.htm", text));
    kvo::com::Bstr out;
    EXPECT_EQ(MakeSectionReport(kind, static_cast<IDomaroDoc*>(doc.Get()),
                                kvo::com::Bstr::FromAnsi((dir / "s.htm").string()).Get(), out.Out()),
              expected);
    return out.Ansi();
  }
  // A module of `type` with terminals of these tree texts and notes.
  ComPtr<Node> Module(LONG type, const std::string& text, const std::string& value,
                      std::vector<std::pair<std::string, std::string>> terminals, const std::string& note = {}) {
    // Add takes the note before the value, the reverse of this function's order. The value is the
    // number shown after E in or E out.
    auto module = Add(root.Get(), type, text, note, value);
    // Terminals under a module of type 75 get type 17; under another type they get 18.
    for (const auto& [tree, terminalNote] : terminals) Add(module.Get(), type == 75 ? 17 : 18, tree, terminalNote);
    return module;
  }

  kvo::testing::TempDir dir;
  // Optional so that a test can end the walker's registration early. Declared before the document
  // and the root, it is destroyed after them.
  std::optional<kvo::printtest::WalkerClass> walker{std::in_place};
  ComPtr<kvo::fakes::FakeDocument> doc = kvo::com::MakeObject<kvo::fakes::FakeDocument>();
  ComPtr<Node> root = kvo::printtest::MakeRoot();
};

TEST_F(Sections, InputMergesTheModuleCellsOverItsTerminals) {
  // Three terminals give three rows and a rowspan of 3. Only the first note has a field 1, so the
  // other two rows end in a dash.
  Module(75, "Ind A", "1", {{"A 1.01", "|a1|b1|"}, {"A 1.02", "|a2|"}, {"A 1.03", ""}});
  Module(75, "Ind B", "2", {});                  // no terminals: no row
  Module(76, "Ud", "3", {{"U 3.01", "|u|"}});    // not an input
  // The empty value still gives a row, with a non-breaking space in place of the number.
  Module(75, "Ind C", "", {{"C 4.01", "|c|"}});
  // The two cells with the rowspan tag hold the module's number and name and are left out after
  // the module's first row. The other two are filled per terminal.
  const std::string row = std::string("<TR><TD rowspan=<!--<Halmor TableRowspan=>-->>") +
                          "<!--<Halmor TableData=x>--></TD><TD rowspan=<!--<Halmor TableRowspan=>-->>" +
                          "<!--<Halmor TableData=x>--></TD>" + kFree + Data(1) + "</TR>";
  EXPECT_EQ(Run(SectionKind::Input, std::string("<body>") + kStart + row + "</body>"),
            "<TR>\n<TD rowspan=3>E<sub>in</sub>1</TD>\n<TD rowspan=3>Ind A</TD>\n<TD>A 1.01</TD>\n<TD>b1</TD>\n</TR>\n"
            "<TR>\n<TD>A 1.02</TD>\n<TD><center>-</center></TD>\n</TR>\n"
            "<TR>\n<TD>A 1.03</TD>\n<TD><center>-</center></TD>\n</TR>\n"
            "<TR>\n<TD rowspan=1>E<sub>in</sub>&nbsp;</TD>\n<TD rowspan=1>Ind C</TD>\n<TD>C 4.01</TD>\n"
            "<TD><center>-</center></TD>\n</TR>\n");
  // Too few cells: no rows, the rest of the template stays.
  EXPECT_EQ(Run(SectionKind::Output, std::string("a") + kStart + "<TR>" + kFree + kFree + "</TR>b"), "ab");
  // Without rowspan tags three free cells are enough: number, module and terminal. Only the module
  // of type 76 gives a row.
  EXPECT_EQ(Run(SectionKind::Output, std::string(kStart) + "<TR>" + kFree + kFree + kFree + "</TR>"),
            "<TR>\n<TD>E<sub>out</sub>3</TD>\n<TD>Ud</TD>\n<TD>U 3.01</TD>\n</TR>\n");
}

TEST_F(Sections, TilslutningKompNumbersTerminalsAndSortsByGroupModuleAndNumber) {
  // The number is what follows the dot, without its leading zero: "1.05" gives 5 and "1.10" gives
  // 10. A text without a number gives a dash and sorts last. The group G is field 2 of the
  // module's note.
  Module(75, "Modul", "3", {{"1.10", "|p|"}, {"ingen", "|q|"}, {"1.05", "|r|"}}, "|x|y|G|");
  const std::string row = std::string("<TR>") + kFree + kFree + kFree + kFree + Data(0) + Data(1) + Data(2) + "</TR>";
  const std::string out = Run(SectionKind::TilslutningKomp, std::string(kStart) + row);
  // These cells are repeated in each of the three rows, since the template has no rowspan tag to
  // merge them.
  const std::string cells = "<TD>G</TD>\n<TD>E<sub>in</sub>3</TD>\n<TD>Modul</TD>\n";
  EXPECT_EQ(out, "<TR>\n" + cells + "<TD>5</TD>\n<TD>r</TD>\n<TD><center>-</center></TD>\n<TD><center>-</center></TD>\n</TR>\n" +
                     "<TR>\n" + cells + "<TD>10</TD>\n<TD>p</TD>\n<TD><center>-</center></TD>\n<TD><center>-</center></TD>\n</TR>\n" +
                     "<TR>\n" + cells + "<TD><center>-</center></TD>\n<TD>q</TD>\n<TD><center>-</center></TD>\n<TD><center>-</center></TD>\n</TR>\n");
}

TEST_F(Sections, TilslutningModulGivesARowPerModuleOutputsInItalics) {
  // A module without terminals still gets a row here, unlike in the Input section.
  Module(75, "Ind", "2", {}, "|n0|n1|n2|");
  Module(76, "Ud", "1", {{"U 1.01", ""}}, "|m0|m1|");
  // The columns are out of order on purpose: cells are bound by number, not by position. For
  // "|m0|m1|" they give m1, a dash and m0. The last two free cells stay empty, without a dash.
  const std::string row =
      std::string("<TR>") + kFree + kFree + Data(1) + Data(2) + Data(0) + kFree + kFree + "</TR>";
  EXPECT_EQ(Run(SectionKind::TilslutningModul, std::string(kStart) + row),
            "<TR>\n<TD><em>E<sub>out</sub>1</em></TD>\n<TD><em>Ud</em></TD>\n<TD><em>m1</em></TD>\n"
            "<TD><em><center>-</center></em></TD>\n<TD><em>m0</em></TD>\n<TD></TD>\n<TD></TD>\n</TR>\n"
            "<TR>\n<TD>E<sub>in</sub>2</TD>\n<TD>Ind</TD>\n<TD>n1</TD>\n<TD>n2</TD>\n<TD>n0</TD>\n<TD></TD>\n<TD></TD>\n"
            "</TR>\n");
}

TEST_F(Sections, InOutAndProgramSectionsKeyAndFillTheirCells) {
  // The output is added first but expected last. The order agrees with field 1, a before b; field
  // 0 would put d before z.
  Module(76, "Ud", "9", {{"U 9.01", "|d|b|c|"}});
  auto in = Module(75, "Ind", "8", {{"I 8.01", "|z|a|x|"}});
  ComPtr<IBasic> terminal;
  in->get_Child(terminal.ReleaseAndGetAddressOf());
  // Elements of type 200 below a terminal are joined with a line break in the last cell of the
  // program sections. A terminal without them gets a dash there.
  Add(terminal.Get(), 200, "L1");
  Add(terminal.Get(), 200, "L2");
  EXPECT_EQ(Run(SectionKind::InOut, std::string(kStart) + "<TR>" + Data(1) + Data(2) + kFree + kFree + kFree + "</TR>"),
            "<TR>\n<TD>a</TD>\n<TD>x</TD>\n<TD>I 8.01</TD>\n<TD>Ind</TD>\n<TD>E<sub>in</sub>8</TD>\n</TR>\n"
            "<TR>\n<TD><em>b</em></TD>\n<TD><em>c</em></TD>\n<TD><em>U 9.01</em></TD>\n<TD><em>Ud</em></TD>\n"
            "<TD><em>E<sub>out</sub>9</em></TD>\n</TR>\n");
  EXPECT_EQ(Run(SectionKind::ProgramInput, std::string(kStart) + "<TR>" + Data(0) + kFree + kFree + "</TR>"),
            "<TR>\n<TD>z</TD>\n<TD>I 8.01</TD>\n<TD>L1<br>L2</TD>\n</TR>\n");
  EXPECT_EQ(Run(SectionKind::ProgramOutput, std::string(kStart) + "<TR>" + kFree + kFree + "</TR>"),
            "<TR>\n<TD>U 9.01</TD>\n<TD><center>-</center></TD>\n</TR>\n");
}

TEST_F(Sections, FunktionBlokLinkGivesOneRowPerNonZeroHelpId) {
  // The second 7 is a duplicate and gives no row, while a help id of zero never counts as one:
  // five elements, four rows. Type 40 is prefixed FB and type 39 FL.
  const std::pair<LONG, LONG> elements[] = {{40, 7}, {40, 7}, {40, 0}, {40, 0}, {39, 0}};
  char name = 'a';
  for (const auto& [type, help] : elements) {
    // The names run from a to e, so the expected text shows that b is the one dropped.
    auto e = Add(root.Get(), type, std::string(1, name++), "|note|");
    e->put_HelpID(help);
  }
  EXPECT_EQ(Run(SectionKind::FunktionBlokLink, std::string(kStart) + "<TR>" + kFree + Data(0) + "</TR>"),
            "<TR>\n<TD>FB: a</TD>\n<TD>note</TD>\n</TR>\n<TR>\n<TD>FB: c</TD>\n<TD>note</TD>\n</TR>\n"
            "<TR>\n<TD>FB: d</TD>\n<TD>note</TD>\n</TR>\n<TR>\n<TD>FL: e</TD>\n<TD>note</TD>\n</TR>\n");
}

TEST_F(Sections, FunktionBlokPrintIndentsTheSelectedBlock) {
  auto block = Add(root.Get(), 40, "Blok");
  block->put_Icon(5);
  auto inputs = Add(block.Get(), 35, "Ind");
  Add(inputs.Get(), 10, "F1");
  // Neither this element of type 46 nor its child may appear in the output.
  auto proxy = Add(block.Get(), 46, "Proxy");
  Add(proxy.Get(), 10, "Hidden");
  auto programs = Add(block.Get(), 38, "Programmer");
  auto program = Add(programs.Get(), 30, "P");
  auto conditions = Add(program.Get(), 101, "Hvis");
  conditions->put_Icon(3);
  Add(block.Get(), 37, "S");
  // A sibling of the selected block, there to show that the walk stays inside the selection.
  Add(root.Get(), 40, "Next block");
  const std::string tmpl = std::string(kStart) + "<TR>" + kFree + "</TR>";

  EXPECT_EQ(Run(SectionKind::FunktionBlokPrint, tmpl), "") << "nothing selected";
  doc->SetSelected(inputs->GetUnknown());
  EXPECT_EQ(Run(SectionKind::FunktionBlokPrint, tmpl), "") << "not a function block";
  doc->SetSelected(block->GetUnknown());
  const std::string out = Run(SectionKind::FunktionBlokPrint, tmpl);
  std::vector<std::string> widths;
  // The opening text is ten characters long, so p + 10 is the start of the three width digits. The
  // label lies between "gif>" and the closing font tag.
  for (std::size_t p = out.find("<TD width="); p != std::string::npos; p = out.find("<TD width=", p + 1))
    widths.push_back(out.substr(p + 10, 3) + " " + out.substr(out.find("gif>", p) + 4, out.find("</font>", p) - out.find("gif>", p) - 4));
  // The indent grows by 20 per level: 020 for the block, 040 for its children, 080 for the
  // condition three levels down.
  EXPECT_THAT(widths, ::testing::ElementsAre("020 <B>Blok</B>", "040 Ind", "060 F1", "040 <B>Programmer</B>",
                                             "060 <B>P</B>", "080 Hvis", "040 S"));
  EXPECT_THAT(out, ::testing::StartsWith(
                       "<TR>\n<TD><BR><BR><TABLE width=100% border=0><TR><TD width=020> </TD><TD><font face=Arial "
                       "class=Rep-cell><IMG CLASS=icon Src=images/5.gif><B>Blok</B></font></TD></TR></TABLE></TD>\n</TR>\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("class=Rep-cell><BR><IMG CLASS=icon Src=images/0.gif><B>Programmer</B>"));
  EXPECT_THAT(out, ::testing::HasSubstr("Src=images/3.gif>Hvis"));
  // Without a cell to write into the section fails, and with it the page.
  Run(SectionKind::FunktionBlokPrint, std::string(kStart) + "<TR>no cells</TR>", E_FAIL);
}

TEST_F(Sections, FailuresOfTheWalkAndTheRootFailTheSectionAMissingTemplateDoesNot) {
  Module(75, "Ind", "1", {{"A 1.01", ""}});
  const std::string tmpl = std::string(kStart) + "<TR>" + kFree + kFree + kFree + "</TR>";
  // Shows that the section works while the walker is registered, so the failure below comes from
  // its removal.
  EXPECT_NE(Run(SectionKind::Input, tmpl), "");
  walker.reset();
  Run(SectionKind::Input, tmpl, E_FAIL);
  // The header reads the root alone and needs no walker.
  EXPECT_EQ(Run(SectionKind::Header, "<body>h<!--<Halmor RepHead=0>--></body>"), "hKunde A");
  // The section template cannot be read: an empty text, and success.
  kvo::com::Bstr out;
  // Called directly because Run would write the template first. The walker is still gone, so
  // success also shows that an unreadable template ends the work before the walk.
  EXPECT_EQ(MakeSectionReport(SectionKind::Input, static_cast<IDomaroDoc*>(doc.Get()),
                              kvo::com::Bstr::FromAnsi((dir / "none.htm").string()).Get(), out.Out()),
            S_OK);
  EXPECT_EQ(out.Ansi(), "");
  // A source without a root fails.
  doc->SetRoot(nullptr);
  Run(SectionKind::Header, "x", E_FAIL);
}

}  // namespace
}  // namespace kvo::print
