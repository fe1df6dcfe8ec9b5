// The editor's tree panes on the realistic project of 10,000 elements, read
// from its file with the model's own classes: a full fill of both panes
// (emptied first) against their refresh after one change, as a command
// leaves it, at each kind of place: a terminal, a flag, a group and a
// program part. Goal: the panes' refresh after one change at most a
// twentieth of the full fill, the worst place counting. Beside it, the
// whole refresh a command asks of the document (with the system event to
// every element), which is not a goal. Runs offscreen; medians of runs that
// alternate the fill and the refreshes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Goal.h"
#include "Measure.h"
#include "RealisticProject.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/editor/MainFrame.h"
#include "kvo/interfaces/ElementTypes.h"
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
namespace hint = kvo::editor::hint;

// The element of that type halfway through the project's walk.
ComPtr<IBasic> MiddleOf(IBasic* root, LONG type) {
  ComPtr<IVisitAll> walker;
  if (FAILED(kvo::com::CreateInstance(kvo::server::CLSID_VisitAll, &walker))) return {};
  const Bstr rule = Bstr::FromAnsi("{(T='" + std::to_string(type) + "')}");
  LONG count = 0;
  if (FAILED(walker->start(root, 1, rule.Get())) || FAILED(walker->GetCount(&count)) || count == 0) return {};
  ComPtr<IBasic> found;
  walker->GetItem(count / 2, found.ReleaseAndGetAddressOf());
  return found;
}

struct Place {
  Place(const char* n, LONG t) : name(n), type(t) {}
  const char* name;
  LONG type;
  ComPtr<IBasic> element;
  std::string text;
  std::vector<double> panes, command;
  int changes = 0;
  // A new name, as the rename command gives it.
  void Change() {
    element->put_Text(Bstr::FromAnsi(text + " " + std::to_string(++changes % 2)).Get());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  kvo::ui::EnsureApplication();
  CoInitialize(nullptr);
  // The model's classes in this process, as the editor finds them registered.
  std::optional<kvo::testing::ServerClasses> classes{
      std::in_place, {kvo::server::CLSID_VisitAll, kvo::server::CLSID_FileManager, kvo::server::CLSID_Simple}};
  const fs::path file = fs::temp_directory_path() / ("kvo-tree-bench-" + std::to_string(getpid()) + ".kvo");
  std::string error;
  if (!kvo::bench::WriteRealisticProject(file, &error)) {
    std::fprintf(stderr, "the project could not be written: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  {
    kvo::editor::CMainFrame frame({kvo::editor::kProfileRoot});
    auto doc = kvo::com::MakeObject<kvo::editor::CDomaroDoc>(frame,
                                                             kvo::editor::CDomaroDoc::Options{fs::temp_directory_path()});
    frame.AttachDocument(doc.Get());
    frame.CreateClient();
    frame.MoveWindow({0, 0, 1000, 700});
    if (!doc->OpenDocument(file.string(), kvo::editor::CDomaroDoc::OpenOrigin::Other)) {
      std::fprintf(stderr, "the project could not be opened\n");
      status = 1;
    }
    std::vector<Place> places{{"terminal", kvo::elem::TypeSystemInput},
                              {"flag", kvo::elem::TypeFlag},
                              {"group", kvo::elem::TypeGroup},
                              {"program part", kvo::elem::TypeCondition}};
    for (Place& place : places) {
      place.element = MiddleOf(doc->Root(), place.type);
      if (!place.element) {
        std::fprintf(stderr, "the project has no %s\n", place.name);
        status = 1;
        continue;
      }
      Bstr text;
      place.element->get_Text(text.Out());
      place.text = text.Ansi();
    }
    if (status == 0) {
      std::vector<double> fills;
      for (int r = 0; r < runs; ++r) {
        fills.push_back(Milliseconds([&] {
          frame.UpdateViews(hint::Empty);
          frame.UpdateViews(hint::Rebuild);
        }));
        for (Place& place : places) {
          place.Change();
          place.panes.push_back(Milliseconds([&] { frame.UpdateViews(hint::Rebuild); }));
          place.Change();
          place.command.push_back(Milliseconds([&] { doc->Refresh(hint::Rebuild); }));
        }
      }
      const double fill = Median(fills);
      double worstPanes = 0, worstCommand = 0;
      std::printf("full fill of both panes %.2f ms\n", fill);
      for (const Place& place : places) {
        const double panes = Median(place.panes), command = Median(place.command);
        worstPanes = std::max(worstPanes, panes);
        worstCommand = std::max(worstCommand, command);
        std::printf("  after a change of a %s: panes %.3f ms (1/%.0f), command's refresh %.3f ms (1/%.1f)\n", place.name,
                    panes, fill / panes, command, fill / command);
      }
      double load[1] = {0};
      if (getloadavg(load, 1) != 1) load[0] = -1;
      std::printf("command's whole refresh (with the system event to every element), worst place: %.3f of the fill "
                  "(load average %.2f)\n",
                  worstCommand / fill, load[0]);
      kvo::bench::ReportGoal("tree-refresh-after-one-change-vs-full-fill", worstPanes / fill, 1.0 / 20);
    }
    doc->ReleaseCommandHandler();
    frame.DetachDocument();
    doc->SetRoot(nullptr);
  }
  classes.reset();
  std::error_code ec;
  fs::remove(file, ec);
  return status;
}
