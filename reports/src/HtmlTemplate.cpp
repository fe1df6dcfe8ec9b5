/*
 * Turns a template with Halmor tags inside HTML comments into a finished page. ReplaceTags walks
 * content_ and passes each tag to the virtual TagHandler, whose text takes the place of the whole
 * comment. For a report page that handler writes the print scripts itself and gets section text
 * from a COM object whose class id stands in the tag. Generate fills the template once, derives
 * the print copy from the result, and lets both files take their names only after both are
 * written. A failure ends as a Danish message in failure_, not as an exception.
 */
#include "kvo/print/HtmlTemplate.h"

#include <filesystem>
#include <optional>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/KvoPrint.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"

namespace kvo::print {

using kvo::com::ComPtr;

namespace {

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kTagOpen = "<Halmor";
// TagHandler writes these script pieces and PrintCopy looks for them again, so both must use the
// same constants. If one side changed alone, the print copy would keep the scripts meant for the
// screen page.
constexpr std::string_view kStartPrint = "StartPrint (";
constexpr std::string_view kStartPrintTrue = "StartPrint (true)";
constexpr std::string_view kSelectPrintOpen = "<script>;SelectPrint ('";
constexpr std::string_view kSelectPrintClose = "');</script>";

// A section that failed, which ends its page: its template's name and the
// section's result.
struct SectionFailure {
  std::string name;
  HRESULT code;
};

// Only the literals of this UTF-8 source are converted; file, folder and section names are joined
// to them as they stand.
std::string Danish(std::string_view utf8) { return kvo::sys::Utf8ToAnsi(utf8); }

// Why a page was not written, from the file that could not be read or written.
std::string FileFailure(const FileError& e) {
  const std::filesystem::path file(e.File());
  if (!e.Writing()) return Danish("Filen \"") + e.File() + Danish("\" kan ikke læses.");
  std::error_code ec;
  // A failed write may name the staged file instead of its target, but both lie in the same
  // folder, so the folder told here is right for either.
  const std::string folder = file.parent_path().string();
  if (!std::filesystem::is_directory(file.parent_path(), ec))
    return Danish("Mappen \"") + folder + Danish("\" findes ikke.");
  return Danish("Der kan ikke skrives i mappen \"") + folder + Danish("\".");
}

// A file written under a hidden name beside its own, which takes its name
// on Commit and is removed when it never does.
struct StagedFile {
  explicit StagedFile(const std::string& file) : target(file) {
    const std::filesystem::path path(file);
    std::error_code ec;
    // A folder in the way is found before anything is written.
    if (path.filename().empty() || std::filesystem::is_directory(path, ec)) throw FileError(file, true);
    // For "out/a.htm" this is "out/.a.htm.new". Staying in the target's folder keeps the rename in
    // Commit within one file system, where it can replace an old file in one step.
    staged = (path.parent_path() / ("." + path.filename().string() + ".new")).string();
  }
  // Runs also while an error unwinds Generate, so it must not throw; with the error_code overload
  // a staged file that was not created yet is no error.
  ~StagedFile() {
    std::error_code ec;
    if (!committed) std::filesystem::remove(staged, ec);
  }
  // A copy would own the same staged file, and its destructor could remove the file before the
  // other object commits it.
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  void Commit() {
    std::error_code ec;
    std::filesystem::rename(staged, target, ec);
    if (ec) throw FileError(target, true);
    // Set after the rename has succeeded, so that a failed rename still leaves the staged file to
    // the destructor.
    committed = true;
  }
  std::string target;
  std::string staged;
  bool committed = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Calls a section class's MakeReport; nothing when the class answers
// neither section interface (any other class named in a template would be
// called through a slot that is not MakeReport).
std::optional<HRESULT> CallSection(IUnknown* object, IUnknown* source, BSTR param, BSTR* result) {
  if (auto header = kvo::com::QueryAs<IReportHeader>(object)) return header->MakeReport(source, param, result);
  if (auto print = kvo::com::QueryAs<IReportFunktionBlokPrint>(object)) return print->MakeReport(source, param, result);
  // An empty optional is kept apart from a failed HRESULT: Section drops the tag for the first and
  // ends the page for the second.
  return std::nullopt;
}

}  // namespace

// Tries each position from `from` on, so FindNoCase("<LINK A.CSS>", ".css") gives 7. An empty
// `what` is found at `from` itself as long as that is not past the end.
std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from) {
  if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (text.size() < what.size()) return std::string_view::npos;
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    if (kvo::sys::EqualsNoCase(text.substr(i, what.size()), what)) return i;
  }
  return std::string_view::npos;
}

std::string Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Skips blanks, takes one optional sign and stops at the first character that is no digit: " -12x"
// gives -12, and a text without digits gives 0. Clamping inside the loop keeps n from overflowing
// however many digits follow, so 99999999999 gives 2147483647.
long LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;  // stays a 32-bit number
  }
  return static_cast<long>(negative ? -n : n);
}

// Works in one pass over the source characters, so the "&" of an entity it has just written is not
// escaped again: "a<b" becomes "a&lt;b". Text that is already HTML must not come through here, or
// its entities would show as plain text.
std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // HTML 4 has no named entity for the apostrophe.
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------

CHtmlTemplate::CHtmlTemplate(std::string templatePath, std::string outputPath)
    : templatePath_(std::move(templatePath)), outputPath_(std::move(outputPath)) {}

CHtmlTemplate::~CHtmlTemplate() = default;

// Reads, fills and writes in one go and reduces any error to false. CReportPage::Generate runs the
// same steps separately because it needs the cause and a second file.
bool CHtmlTemplate::Process() {
  try {
    ReadContent(templatePath_);
    ReplaceTags();
    WriteContent(outputPath_);
    return true;
  } catch (...) {
    return false;
  }
}

void CHtmlTemplate::ReplaceTags() {
  long position = 0;
  // The position returned is where the next search begins; -1 means that no complete comment is
  // left.
  while ((position = ReplaceNextTag(position)) != -1) {
  }
}

// Handles the next comment from `position` and returns where to go on. In "ab<!--<Halmor
// X=1>-->cd" the comment runs from 2 to 21; if the handler answers "XY", the text becomes "abXYcd"
// and the scan resumes at 3, the last character inserted. A comment that is not closed ends the
// scan.
long CHtmlTemplate::ReplaceNextTag(long position) {
  if (position < 0) return -1;
  const std::size_t open = FindNoCase(content_, kCommentOpen, static_cast<std::size_t>(position));
  if (open == std::string::npos) return -1;
  const std::size_t close = FindNoCase(content_, kCommentClose, open);
  if (close == std::string::npos) return -1;
  const std::size_t end = close + kCommentClose.size();
  // This view points into content_ and is invalid once the text changes; SplitTag copies name and
  // value out of it before the handler is called.
  const std::string_view comment = std::string_view(content_).substr(open, end - open);
  const std::size_t tag = FindNoCase(comment, kTagOpen);
  const std::size_t tagEnd = tag == std::string_view::npos ? tag : comment.find('>', tag + kTagOpen.size());
  // A comment without a tag is ordinary HTML: it stays, and the scan goes
  // on from its last character.
  if (tagEnd == std::string_view::npos) return static_cast<long>(end - 1);
  std::string name, value;
  std::string replacement;
  if (SplitTag(comment.substr(tag, tagEnd - tag + 1), name, value)) {
    // The handler can find its own comment in content_ through these offsets. The replace below
    // still uses open and end from before the call, so a handler must not shift the text in front
    // of end.
    tagStart_ = open;
    tagEnd_ = end;
    replacement = TagHandler(name, value);
  }
  content_.replace(open, end - open, replacement);
  // The handler's text is not scanned again.
  if (!replacement.empty()) return static_cast<long>(open + replacement.size() - 1);
  // Nothing was inserted, so the scan steps back one character, but not below 0, because a
  // negative position would end the loop.
  return open == 0 ? 0 : static_cast<long>(open - 1);
}

// Splits at the first "=", so later ones belong to the value: "<Halmor A = b=c>" gives "A" and
// "b=c". Without any "=" it answers false, and ReplaceNextTag then removes the comment without
// asking the handler.
bool CHtmlTemplate::SplitTag(std::string_view tag, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  std::size_t start = FindNoCase(tag, kTagOpen);
  start = start == std::string_view::npos ? 0 : start + kTagOpen.size();
  const std::size_t equals = tag.find('=', start);
  if (equals == std::string_view::npos) return false;
  std::size_t close = tag.find('>', equals + 1);
  if (close == std::string_view::npos) close = tag.size();
  name = Trim(tag.substr(start, equals - start));
  value = Trim(tag.substr(equals + 1, close - equals - 1));
  return true;
}

std::string CHtmlTemplate::TagHandler(const std::string&, const std::string&) { return std::string(kIllegalTag); }

void CHtmlTemplate::ReadContent(const std::string& file) {
  auto bytes = kvo::sys::ReadFile(file);
  if (!bytes) throw FileError(file, false);
  content_ = std::move(*bytes);
}

void CHtmlTemplate::WriteContent(const std::string& file) const {
  if (file.empty() || !kvo::sys::WriteFileAtomic(file, content_)) throw FileError(file, true);
}

// ---------------------------------------------------------------------------

CTemplateChoice::CTemplateChoice(const std::string& templateFolder, const std::string& outputFolder,
                                 const std::string& name)
    : templateFile(templateFolder + name + ".htm"),
      outputFile(outputFolder + name + ".htm"),
      printFile(outputFolder + name + "_p" + ".htm") {}

// The choice is held by reference and must outlive the page: Generate reads its print file name
// and sets its written mark.
CReportPage::CReportPage(CTemplateChoice& choice, std::string sectionFolder, IUnknown* source)
    : CHtmlTemplate(choice.templateFile, choice.outputFile),
      choice_(choice),
      sectionFolder_(std::move(sectionFolder)),
      source_(source) {}

void CReportPage::Generate() {
  failure_.clear();
  try {
    printFlag_ = 0;
    ReadContent(TemplatePath());
    ReplaceTags();
    // Moved out so that content_ can serve as the buffer for both writes, since WriteContent
    // writes nothing else.
    std::string page = std::move(content_);
    printFlag_ = 1;
    // Both files are written beside their names first and only then take
    // them: a report that fails leaves the previous page and print copy as
    // they were, and no page without its print copy.
    StagedFile print(choice_.printFile), written(OutputPath());
    // Made from the finished page by text edits, so the sections are not run a second time.
    content_ = PrintCopy(page);
    WriteContent(print.staged);
    content_ = std::move(page);
    WriteContent(written.staged);
    // The print copy takes its name first, because the page refers to it by that name.
    print.Commit();
    written.Commit();
    choice_.written = 1;
  } catch (const FileError& e) {
    failure_ = FileFailure(e);
  } catch (const SectionFailure& e) {
    // A missing time stamp concerns the whole project, so this message leaves out the section's
    // name.
    failure_ = e.code == REPORT_E_NOTIMESTAMP ? Danish("Projektets tidsstempel kan ikke læses.")
                                               : Danish("Afsnittet \"") + e.name + Danish("\" kunne ikke laves.");
  } catch (const std::bad_alloc&) {
    failure_ = Danish("Der er ikke hukommelse nok.");
  } catch (...) {
    failure_ = Danish("Siden kunne ikke laves.");
  }
}

// Edits the finished page for printing: "StartPrint (false)" becomes "StartPrint (true)", the
// SelectPrint script goes, and "report.css" becomes "report_print.css". A piece that is not found
// is left out without an error.
std::string CReportPage::PrintCopy(std::string page) {
  if (const std::size_t s = FindNoCase(page, kStartPrint); s != std::string::npos) {
    if (const std::size_t e = page.find(')', s + kStartPrint.size()); e != std::string::npos)
      page.replace(s, e + 1 - s, kStartPrintTrue);
  }
  if (const std::size_t s = page.find(kSelectPrintOpen); s != std::string::npos) {
    if (const std::size_t e = page.find(kSelectPrintClose, s + kSelectPrintOpen.size()); e != std::string::npos)
      page.erase(s, e + kSelectPrintClose.size() - s);
  }
  constexpr std::string_view kPrintSheet = "_print.css";
  // The search resumes behind the inserted name, because "_print.css" itself contains ".css" and
  // would otherwise be found again without end.
  for (std::size_t p = FindNoCase(page, ".css"); p != std::string::npos;
       p = FindNoCase(page, ".css", p + kPrintSheet.size())) {
    page.replace(p, 4, kPrintSheet);
  }
  return page;
}

std::string CReportPage::TagHandler(const std::string& name, const std::string& value) {
  if (kvo::sys::EqualsNoCase(name, "Print")) {
    if (kvo::sys::EqualsNoCase(value, "onLoad"))
      return std::string(kStartPrint) + (printFlag_ == 1 ? "true" : "false") + ")";
    if (kvo::sys::EqualsNoCase(value, "SelectPrint")) {
      // Only the file name goes into the script, since page and print copy are written to the same
      // output folder.
      const std::string file = printFlag_ == 1 ? std::string() : std::filesystem::path(choice_.printFile).filename().string();
      return std::string(kSelectPrintOpen) + ScriptString(file) + std::string(kSelectPrintClose);
    }
    return {};
  }
  if (kvo::sys::EqualsNoCase(name, "RepType")) return Section(value);
  return {};
}

// Expects "class id,section name" with exactly one comma. A malformed value, a class that cannot
// be made or a refused name gives empty text and the page goes on; only a section that runs and
// fails throws.
std::string CReportPage::Section(const std::string& value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string::npos || value.find(',', comma + 1) != std::string::npos) return {};
  const auto clsid = kvo::com::ParseGuid(std::string_view(value).substr(0, comma));
  if (!clsid) return {};
  ComPtr<IDispatch> object;
  if (FAILED(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, object.PutVoid())) || !object)
    return {};
  const std::string name = value.substr(comma + 1);
  if (!SectionNameAllowed(name)) return {};
  const auto param = kvo::com::Bstr::FromAnsi(sectionFolder_ + name + ".htm");
  kvo::com::Bstr result;
  const auto hr = CallSection(object.Get(), source_, param.Get(), result.Out());
  if (!hr) return {};
  // A section that fails ends the page.
  if (FAILED(*hr)) throw SectionFailure{name, *hr};
  return result.Ansi();
}

// Checks the name piece by piece between separators: "a/../b" is refused, while "a/b..c" passes
// because no whole piece is "..". Pieces are trimmed first, so blanks around the dots make no
// difference.
bool SectionNameAllowed(std::string_view name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
  // Either separator: a template written for another system may use "\\".
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = name.find_first_of("/\\", start);
    if (Trim(name.substr(start, sep == std::string_view::npos ? sep : sep - start)) == "..") return false;
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
  }
}

// Writes such characters as \x and two hex digits, so a'b becomes a\x27b. The unsigned value
// matters: with a signed char, bytes from 0x80 up would be negative and count as control
// characters.
std::string ScriptString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Quotes and the backslash would end or change the string, "<" could
    // close the script element, and control characters end the line.
    if (c == '\'' || c == '"' || c == '\\' || c == '<' || u < 0x20 || u == 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kvo::print
