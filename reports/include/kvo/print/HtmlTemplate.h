#pragma once
// HTML report templates: ordinary HTML with tags inside comments,
// "<!-- <Halmor Name=Value> -->". The engine finds each tagged comment, asks
// its tag handler for the text that belongs there and puts that text in
// place of the whole comment. Templates are Windows-1252 bytes, read and
// written byte for byte.

#include <stdexcept>
#include <string>
#include <string_view>

struct IUnknown;

namespace kvo::print {

// A template or page that cannot be read or written: which file, and whether
// it was being written.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& file, bool writing)
      : std::runtime_error((writing ? "cannot write " : "cannot read ") + file), file_(file), writing_(writing) {}
  const std::string& File() const { return file_; }
  bool Writing() const { return writing_; }

 private:
  std::string file_;
  bool writing_;
};

// What the base handler and the table layer answer for a tag they do not know.
inline constexpr std::string_view kIllegalTag = "Ulovlig tag.";

class CHtmlTemplate {
 public:
  CHtmlTemplate(std::string templatePath, std::string outputPath);
  virtual ~CHtmlTemplate();
  CHtmlTemplate(const CHtmlTemplate&) = delete;
  CHtmlTemplate& operator=(const CHtmlTemplate&) = delete;

  // Reads the template, replaces every tag and writes the output file; false
  // on any failure (nothing is thrown out of it).
  bool Process();
  // One step of the scan from `position`: the position from which the scan
  // goes on, or -1 when no comment is left.
  long ReplaceNextTag(long position);
  // Replaces every tag of the content (the scan from position 0).
  void ReplaceTags();
  // Splits "<Halmor name=value>" into its trimmed name and value; false
  // (both empty) when the tag holds no "=".
  static bool SplitTag(std::string_view tag, std::string& name, std::string& value);

  const std::string& Content() const { return content_; }
  void SetContent(std::string content) { content_ = std::move(content); }
  const std::string& TemplatePath() const { return templatePath_; }
  const std::string& OutputPath() const { return outputPath_; }

 protected:
  // The replacement of a tag; the base answers "Ulovlig tag." for every tag.
  virtual std::string TagHandler(const std::string& name, const std::string& value);
  // Reads `file` into the content; throws FileError.
  void ReadContent(const std::string& file);
  // Writes the content to `file` (through a temporary file); throws FileError.
  void WriteContent(const std::string& file) const;

  std::string content_;
  // The comment being answered while TagHandler runs: where it starts and
  // one past its end in the content.
  std::size_t tagStart_ = 0;
  std::size_t tagEnd_ = 0;

 private:
  std::string templatePath_;
  std::string outputPath_;
};

// Text helpers shared by the report classes (ASCII letters without case).
std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from = 0);
std::string Trim(std::string_view text);
// The number at the start of a text as atol reads it (0 when none).
long LeadingNumber(std::string_view text);
// A text shown in a page as it stands: "&", "<", ">", '"' and "'" become
// entities, every other byte stays.
std::string HtmlText(std::string_view text);

// One chosen page template and its files; `written` becomes 1 once the page
// and its print copy are both written.
struct CTemplateChoice {
  CTemplateChoice(const std::string& templateFolder, const std::string& outputFolder, const std::string& name);
  std::string templateFile;
  long written = 0;
  std::string outputFile;
  std::string printFile;
};

// The page generator: fills a chosen page template, whose RepType tags call
// the section classes with the report source, and writes its print copy.
class CReportPage : public CHtmlTemplate {
 public:
  CReportPage(CTemplateChoice& choice, std::string sectionFolder, IUnknown* source);

  // Fills the page and makes its print copy, and writes both; marks the
  // choice written when both were. Nothing is written when either fails,
  // and then Failure() tells why.
  void Generate();
  // The print copy of a page's text.
  static std::string PrintCopy(std::string page);
  // Why the page was not written, for the user (Windows-1252); empty when
  // it was.
  const std::string& Failure() const { return failure_; }

 protected:
  std::string TagHandler(const std::string& name, const std::string& value) override;

 private:
  std::string Section(const std::string& value);

  CTemplateChoice& choice_;
  std::string sectionFolder_;
  IUnknown* source_;
  long printFlag_ = 0;
  std::string failure_;
};

// A section template's name from a page's tag value stays inside the
// section-template folder: not absolute, no ".." component.
bool SectionNameAllowed(std::string_view name);
// A text as a literal inside a script's single-quoted string, which also
// cannot close the script element.
std::string ScriptString(std::string_view text);

}  // namespace kvo::print
