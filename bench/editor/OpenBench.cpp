// Opening a project of 10,000 elements into the editor with both tree
// panes filled, against the model's own open of that file: the realistic
// mixed project and a file of groups of flags. Goal: on the realistic
// project at most 2 times the model's open, measured side by side in one
// run (medians); the flags file's ratio is printed beside it. The model's
// open is timed without freeing the tree it read. Runs offscreen.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "Goal.h"
#include "Measure.h"
#include "RealisticProject.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/editor/MainFrame.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/testing/WalkerClass.h"
#include "kvo/ui/Application.h"

namespace {

using kvo::bench::Milliseconds;
using kvo::bench::Median;

namespace fs = std::filesystem;
using kvo::com::Bstr;
using kvo::com::ComPtr;

// Elements get their ids from the project, as the editor's commands give
// them: a file of elements without ids would have the reader renumber
// every one of them.
ComPtr<IBasic> Make(REFCLSID clsid, LONG type, const std::string& text, IBasic* parent, IProject* project) {
  ComPtr<IBasic> e;
  kvo::server::CreateServerObject(clsid, IBasic::iid, e.PutVoid());
  e->put_type(type);
  if (project) {
    LONG id = 0;
    ComPtr<IIdent> ident;
    if (project->CreateUniqueId(type, &id) == S_OK && e->QueryInterface(IIdent::iid, ident.PutVoid()) == S_OK)
      ident->SetID(id);
  }
  e->put_Text(Bstr::FromAnsi(text).Get());
  e->SetFlag(1);  // shown open, as a saved project keeps its items
  if (parent) parent->InsertChild(e.Get(), nullptr);
  return e;
}

// 100 groups of 99 flags under a project root: 10,000 elements, written
// with the model's file manager.
fs::path WriteFlagsProject() {
  const fs::path file = fs::temp_directory_path() / "kvo-open-bench-flags.kvo";
  auto root = Make(kvo::server::CLSID_Project, 81, "Hus", nullptr, nullptr);
  ComPtr<IProject> project;
  root->QueryInterface(IProject::iid, project.PutVoid());
  auto groups = Make(kvo::server::CLSID_Simple, 49, "Grupper", root.Get(), project.Get());
  for (int g = 0; g < 100; ++g) {
    auto group = Make(kvo::server::CLSID_Simple, 50, "Rum " + std::to_string(g), groups.Get(), project.Get());
    for (int i = 0; i < 98; ++i)
      Make(kvo::server::CLSID_Bool, 10, "Lys " + std::to_string(i), group.Get(), project.Get());
  }
  ComPtr<IFileManager3> files;
  kvo::server::CreateServerObject(kvo::server::CLSID_FileManager, IFileManager3::iid, files.PutVoid());
  files->StoreElementXML(root.Get(), Bstr(u"PROJECT").Get());
  files->Save(Bstr::FromUtf8(file.string()).Get());
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  kvo::ui::EnsureApplication();
  CoInitialize(nullptr);
  // The model's classes in this process, as the editor finds them registered.
  std::optional<kvo::testing::ServerClasses> classes{
      std::in_place, {kvo::server::CLSID_VisitAll, kvo::server::CLSID_FileManager, kvo::server::CLSID_Simple}};
  const fs::path realistic = fs::temp_directory_path() / "kvo-open-bench-realistic.kvo";
  if (std::string error; !kvo::bench::WriteRealisticProject(realistic, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const fs::path files[] = {realistic, WriteFlagsProject()};
  double ratios[2] = {0, 0};
  {
    kvo::editor::CMainFrame frame({kvo::editor::kProfileRoot});
    auto doc = kvo::com::MakeObject<kvo::editor::CDomaroDoc>(frame, kvo::editor::CDomaroDoc::Options{fs::temp_directory_path()});
    frame.AttachDocument(doc.Get());
    frame.CreateClient();
    frame.MoveWindow({0, 0, 1000, 700});
    for (int f = 0; f < 2; ++f) {
      const fs::path& file = files[f];
      const Bstr path = Bstr::FromUtf8(file.string());
      std::vector<double> model, editor;
      for (int i = 0; i < runs; ++i) {
        ComPtr<IBasic> root;
        model.push_back(Milliseconds([&] {
          ComPtr<IFileManager3> fm;
          kvo::server::CreateServerObject(kvo::server::CLSID_FileManager, IFileManager3::iid, fm.PutVoid());
          fm->OpenEx(path.Get(), root.ReleaseAndGetAddressOf());
        }));
        root.Reset();  // the tree goes after the clock stopped
        editor.push_back(Milliseconds([&] { doc->OpenDocument(file.string(), kvo::editor::CDomaroDoc::OpenOrigin::Other); }));
      }
      const double elements = frame.View(0).Tree()->topLevelItemCount() + frame.View(1).Tree()->topLevelItemCount();
      const double m = Median(model), e = Median(editor);
      ratios[f] = e / m;
      double load[1] = {0};
      if (getloadavg(load, 1) != 1) load[0] = -1;
      std::printf("%s: model open %.1f ms; editor open with both trees %.1f ms (%.2f times; %g top items) (load average %.2f)\n",
                  f == 0 ? "realistic project" : "flags file", m, e, e / m, elements, load[0]);
    }
    doc->ReleaseCommandHandler();
    frame.DetachDocument();
    doc->SetRoot(nullptr);
  }
  classes.reset();
  std::error_code ec;
  for (const fs::path& file : files) fs::remove(file, ec);
  std::printf("flags file: editor open %.2f times the model's open\n", ratios[1]);
  kvo::bench::ReportGoal("editor open / model open", ratios[0], 2);
  return 0;
}
