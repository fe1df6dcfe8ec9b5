// A report template on outside bytes: as a page template through the page
// generator and its print copy, and as a section template through every
// section over a small project that has a row for each of them. What
// cannot be read or filled fails with an answer; nothing else happens.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kvo/com/Bstr.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/print/HtmlTemplate.h"
#include "kvo/print/ReportSections.h"
#include "kvo/server/Res.h"
#include "kvo/testing/Fuzz.h"
#include "kvo/testing/WalkerClass.h"

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::MakeObject;
using kvo::print::SectionKind;

namespace {

class Node : public kvo::server::CRes {
 public:
  const CLSID& ClassId() const override {
    static constexpr CLSID kClsid = kvo::com::MakeGuid("{6A0E3C52-1B7D-4F29-9C3E-5D8A7B1F2E40}");
    return kClsid;
  }
};

ComPtr<Node> Add(IBasic* parent, LONG type, const char* text, const char* note = "", const char* value = "",
                 LONG helpId = 0) {
  auto node = MakeObject<Node>();
  node->put_type(type);
  node->put_Text(Bstr::FromAnsi(text).Get());
  node->put_Note(Bstr::FromAnsi(note).Get());
  node->put_Value(Bstr::FromAnsi(value).Get());
  node->put_HelpID(static_cast<SHORT>(helpId));
  if (parent) parent->InsertChild(node.Get(), nullptr);
  return node;
}

// A project with modules and their terminals, a function block with what
// its documentation lists, a function link and the programs folder.
struct Project {
  kvo::testing::WalkerClass walker;
  ComPtr<kvo::fakes::FakeDocument> document = MakeObject<kvo::fakes::FakeDocument>();
  ComPtr<Node> root = Add(nullptr, 81, "200311250930", "|P-1|T-2|Villa|Programm\xF8r|Installat\xF8r|||||||||Kunde|Vej 1|");
  Project() {
    auto in = Add(root.Get(), 75, "Ind A", "|stue|tavle|gruppe 1|", "1");
    Add(in.Get(), 17, "A 1.01", "|a1|b1|c1|d1|e1|");
    Add(in.Get(), 17, "A 1.02", "|a2|");
    auto out = Add(root.Get(), 76, "Ud B", "|k\xF8kken|||", "2");
    auto terminal = Add(out.Get(), 18, "B 2.01", "|u1|u2|u3|u4|");
    Add(terminal.Get(), 10, "Lampe");
    auto block = Add(root.Get(), 40, "Lys", "|T\xE6nd og sluk|", "", 7);
    Add(block.Get(), 10, "Kontakt");
    Add(block.Get(), 46, "Proxy");
    Add(root.Get(), 39, "Modsat", "|%S er slukket|", "", 7);
    auto programs = Add(root.Get(), 38, "Programmer");
    Add(programs.Get(), 41, "Program 1");
    document->SetRoot(root->GetUnknown());
    document->SetSelected(block->GetUnknown());
  }
};

Project& TheProject() {
  static Project project;
  return project;
}

constexpr SectionKind kKinds[] = {
    SectionKind::Header,          SectionKind::Input,           SectionKind::Output,
    SectionKind::InOut,           SectionKind::ProgramInput,    SectionKind::ProgramOutput,
    SectionKind::TilslutningKomp, SectionKind::TilslutningModul, SectionKind::FunktionBlokLink,
    SectionKind::FunktionBlokPrint,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvo::fuzz::ScratchFolder();
  TheProject();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string folder = kvo::fuzz::ScratchFolder().string() + "/";
  const auto file = kvo::fuzz::WriteScratch("page.htm", data, size);
  Project& project = TheProject();

  // The page: its sections are classes this process does not offer, so
  // their tags give nothing; the page and its print copy are written.
  kvo::print::CTemplateChoice choice(folder, folder + "out-", "page");
  kvo::print::CReportPage page(choice, folder, project.document->GetUnknown());
  page.Generate();
  KVO_FUZZ_CHECK(choice.written == 1);

  const Bstr path = Bstr::FromUtf8(file.string());
  for (const SectionKind kind : kKinds) {
    for (IUnknown* source : {project.document->GetUnknown(), project.root->GetUnknown()}) {
      Bstr text;
      const HRESULT hr = kvo::print::MakeSectionReport(kind, source, path.Get(), text.Out());
      KVO_FUZZ_CHECK(hr == S_OK || hr == E_FAIL);
    }
  }
  return 0;
}
