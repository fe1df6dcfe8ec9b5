// Domaro: the project editor. Makes the main frame and the document, opens
// the project named on the command line (else a new, empty project),
// starts the command handler and shows the main window.

#include <filesystem>
#include <string>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Threads.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/editor/MainFrame.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/sys/Paths.h"
#include "kvo/ui/Application.h"

int main(int argc, char** argv) {
  using namespace kvo::editor;
  kvo::ui::Application app(argc, argv, "Domaro");
  CoInitialize(nullptr);
  int code = 0;
  {
    CMainFrame frame({kProfileRoot});
    auto doc = kvo::com::MakeObject<CDomaroDoc>(frame, CDomaroDoc::Options{kvo::sys::ExecutableFolder()});
    frame.AttachDocument(doc.Get());
    frame.CreateClient();
    bool opened = false;
    if (argc > 1) {
      opened = doc->OpenFile(argv[1]);
      if (!opened) return 1;
    }
    if (!opened) {
      kvo::com::ComPtr<IBasic> root;
      if (SUCCEEDED(kvo::com::CreateInstance(kvo::server::CLSID_Project, &root))) {
        doc->SetRoot(root.Get());
        doc->Refresh(hint::Rebuild);
      }
    }
    doc->StartCommandHandler();
    // Start-up has finished once the window shows.
    kvo::com::PostToMain([doc] { doc->NotifyCommands(notify::StartUpDone); });
    code = app.Run(&frame);
    doc->ReleaseCommandHandler();
    frame.DetachDocument();
    doc->SetRoot(nullptr);
  }
  return code;
}
