#include "kvo/editor/DomaroApp.h"

#include "Automation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Module.h"
#include "kvo/com/Threads.h"
#include "kvo/editor/DomaroDoc.h"
#include "kvo/editor/MainFrame.h"
#include "kvo/editor/Messages.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/registry/Registry.h"
#include "kvo/sys/Clock.h"
#include "kvo/sys/FileVersion.h"
#include "kvo/sys/Paths.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/MessageBox.h"
#include "kvo/ui/Wait.h"

#ifndef KVO_BUILT_KVOPRINT
#define KVO_BUILT_KVOPRINT 1
#endif
#ifndef KVO_BUILT_KVOLINK
#define KVO_BUILT_KVOLINK 1
#endif
#ifndef KVO_BUILT_KVOCORE
#define KVO_BUILT_KVOCORE 1
#endif
#ifndef KVO_BUILT_SERVER
#define KVO_BUILT_SERVER 1
#endif
#ifndef KVO_BUILT_KVOGATE
#define KVO_BUILT_KVOGATE 1
#endif

namespace kvo::editor {

namespace ui = kvo::ui;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::reg::Hive;

// ---------------------------------------------------------------------------
// Registration check

const std::vector<Companion>& Companions() {
  static const std::vector<Companion> companions = {
      {"{149271D9-0348-44B8-B2AA-8080CB6B3234}", "InprocServer32", "kvoprint.dll", 1192, KVO_BUILT_KVOPRINT != 0},
      {"{26523C64-32DD-11D4-AFA2-00000ED9136D}", "InprocServer32", "kvolink.dll", 1193, KVO_BUILT_KVOLINK != 0},
      {"{8C39889F-DC7D-11D3-AE90-006008C5ECDF}", "InprocServer32", "kvocore.dll", 1194, KVO_BUILT_KVOCORE != 0},
      {"{026CD684-32A9-11D3-AACA-006008C5ECDF}", "InprocServer32", "Server.dll", 1195, KVO_BUILT_SERVER != 0},
      {"{D95EF070-7987-11D3-9F0F-0060971BC01A}", "LocalServer32", "kvogate.exe (KVO Server)", 1196,
       KVO_BUILT_KVOGATE != 0},
  };
  return companions;
}

std::optional<std::string> RegisteredFile(const Companion& companion) {
  const std::string key = std::string("CLSID\\") + companion.clsid + "\\" + companion.serverKey;
  auto value = kvo::reg::GetString(Hive::ClassesRoot, key, "");
  if (!value) return std::nullopt;
  std::string file = *value;
  if (file.starts_with('"')) file.erase(0, 1);
  if (file.ends_with('"')) file.pop_back();
  if (file.size() > 259) file.resize(259);
  return file;
}

const Companion* MissingCompanion() {
  for (const auto& companion : Companions()) {
    // A server this build does not make yet cannot be registered by it.
    if (!companion.built) continue;
    if (!RegisteredFile(companion)) return &companion;
  }
  return nullptr;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (const auto& arg : args) {
    std::string word = arg.size() > 1 ? arg.substr(1) : std::string();
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool automation = word == "embedding" || word == "automation";
    // "-" starts a switch; "/" only before the two switch words, since a
    // path starts with it too.
    if (arg.starts_with('-') || (arg.starts_with('/') && automation)) {
      if (automation) line.automation = true;
      continue;
    }
    if (line.file.empty()) line.file = arg;
  }
  return line;
}

// ---------------------------------------------------------------------------
// Splash screen

namespace {

constexpr int kSplashWidth = 400;
constexpr int kSplashHeight = 240;
constexpr unsigned kSplashTickMs = 20;

// Bitmap 181.
QPixmap SplashPicture() {
  QPixmap picture(kSplashWidth, kSplashHeight);
  picture.fill(QColor(0xC1, 0x39, 0x28));
  QPainter painter(&picture);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(26);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(0, 50, kSplashWidth, 60), Qt::AlignCenter, "Zelvan Win");
  font.setPointSize(12);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QRect(0, 110, kSplashWidth, 30), Qt::AlignCenter, "Version 1.32");
  painter.drawText(QRect(0, kSplashHeight - 50, kSplashWidth, 30), Qt::AlignCenter, "Halmor");
  painter.drawRect(picture.rect().adjusted(0, 0, -1, -1));
  return picture;
}

class SplashWindow final : public QWidget {
 public:
  SplashWindow() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint), picture_(SplashPicture()) {
    setFixedSize(picture_.size());
    setCursor(Qt::WaitCursor);
    setWindowTitle(QString());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
};

}  // namespace

struct CSplashScreen::Impl {
  std::shared_ptr<kvo::com::Event> startUp;
  std::unique_ptr<SplashWindow> window;
  std::unique_ptr<ui::Timer> timer;
  std::uint64_t start = 0;
  unsigned ms = 0;

  void Tick() {
    if (kvo::sys::TickCount() - start >= ms && startUp) startUp->Set();
  }
};

CSplashScreen::CSplashScreen(std::shared_ptr<kvo::com::Event> startUp, unsigned ms) : impl_(std::make_unique<Impl>()) {
  ui::EnsureApplication();
  impl_->startUp = std::move(startUp);
  impl_->ms = ms;
  impl_->start = kvo::sys::TickCount();
  if (ms == 0) {
    // No splash time: nothing to show.
    if (impl_->startUp) impl_->startUp->Set();
    return;
  }
  impl_->window = std::make_unique<SplashWindow>();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    impl_->window->move(area.center() - impl_->window->rect().center());
  }
  impl_->window->show();
  impl_->window->raise();
  impl_->window->activateWindow();
  impl_->timer = std::make_unique<ui::Timer>([impl = impl_.get()] { impl->Tick(); });
  impl_->timer->Start(std::min(ms, kSplashTickMs));
  impl_->Tick();
}

CSplashScreen::~CSplashScreen() { Close(); }

bool CSplashScreen::IsForeground() const {
  // Without a splash window nothing has taken the foreground meanwhile.
  if (!impl_->window) return true;
  return QApplication::activeWindow() == impl_->window.get() ||
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void CSplashScreen::Close() {
  if (impl_->timer) impl_->timer->Stop();
  impl_->timer.reset();
  impl_->window.reset();
}

QWidget* CSplashScreen::Window() const { return impl_->window.get(); }

// ---------------------------------------------------------------------------
// About box

namespace {

constexpr int kOwnVersionControl = 1197;

}  // namespace

CAboutDlg::CAboutDlg(ui::Window* parent, std::filesystem::path ownModule)
    : ui::Dialog(ui::DialogTemplate(100, "A propos de Zelvan Win", 236, 150,
                                    [] {
                                      using ui::ControlKind;
                                      using ui::ControlTemplate;
                                      std::vector<ControlTemplate> c = {
                                          ControlTemplate(ui::IDC_STATIC, ControlKind::Static, "Zelvan Win Version 1.32", 12, 10, 160, 9),
                                          ControlTemplate(ui::IDC_STATIC, ControlKind::Static, "Copyright © Halmor", 12, 22, 160, 9),
                                          ControlTemplate(ui::IDOK, ControlKind::PushButton, "OK", 179, 8, 50, 14,
                                                          ui::style::Default | ui::style::Group),
                                      };
                                      const int ids[] = {kOwnVersionControl, 1195, 1194, 1193, 1192, 1196};
                                      int y = 40;
                                      for (int id : ids) {
                                        c.emplace_back(id, ControlKind::Edit, "", 12, y, 212, 12, ui::style::ReadOnly);
                                        y += 16;
                                      }
                                      return c;
                                    }()),
                 parent) {
  // The editor's own file, named as its module is; then each companion's
  // registered file. A file whose version cannot be read leaves its line empty.
  if (ownModule.empty()) ownModule = kvo::sys::ExecutableFile();
  lines_.emplace_back(kOwnVersionControl,
                      kvo::sys::FileVersionLine(ownModule.filename().string(), kvo::sys::ReadFileVersion(ownModule)));
  for (const auto& companion : Companions()) {
    const auto file = RegisteredFile(companion);
    lines_.emplace_back(companion.aboutControl,
                        kvo::sys::FileVersionLine(companion.aboutLabel,
                                                  file ? kvo::sys::ReadFileVersion(*file) : std::nullopt));
  }
}

bool CAboutDlg::OnInitDialog() {
  for (const auto& [id, text] : lines_) SetItemText(id, text);
  return true;
}

// ---------------------------------------------------------------------------
// Start-up

namespace {

// The shell's file type ".kvo" with its open and print commands, in one
// change of the registry.
void RegisterShellTypes(const std::filesystem::path& exe) {
  std::string program = exe.string();
  program.insert(program.begin(), '"');
  program.push_back('"');
  const std::string type = kDocumentProgId;
  kvo::reg::Update(Hive::ClassesRoot, [&](kvo::reg::Editor& ed) {
    return ed.SetValue(".kvo", "", type) && ed.SetValue(type, "", std::string("Projet Zelvan Win")) &&
           ed.SetValue(type + "\\DefaultIcon", "", exe.string() + ",1") &&
           ed.SetValue(type + "\\shell\\open\\command", "", program + " \"%1\"") &&
           ed.SetValue(type + "\\shell\\print\\command", "", program + " /p \"%1\"");
  });
}


unsigned SplashTime() {
  // The start-up measurement sets it to 0.
  if (const char* ms = std::getenv("KVO_SPLASH_MS"); ms && *ms) return static_cast<unsigned>(std::strtoul(ms, nullptr, 10));
  return kSplashMs;
}

// Why the project named on the command line did not open.
std::string OpenFailure(const std::string& path) {
  ComPtr<IFileManager3> files;
  T_ProjectFileInfo info;
  HRESULT hr = kvo::com::CreateInstance(kvo::server::CLSID_FileManager, &files);
  if (SUCCEEDED(hr)) hr = files->GetProjectFileInfo(Bstr::FromUtf8(path).Get(), &info);
  SysFreeString(info.customername);
  SysFreeString(info.projectnumber);
  return kvo::sys::Utf8ToAnsi(hr == kvo::status::ProjectFileNewerMajor ? msg::NewerVersion : msg::OpenFailed);
}

}  // namespace

struct CDomaroApp::Impl {
  CMainFrame* frame = nullptr;
};

CDomaroApp::CDomaroApp() : impl_(std::make_unique<Impl>()) {}
CDomaroApp::~CDomaroApp() = default;

CMainFrame* CDomaroApp::Frame() const { return impl_->frame; }

int CDomaroApp::Run(int argc, char** argv, int ready) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const CommandLine line = ParseCommandLine(args);
  // An automation start keeps its notes (and, started by a client, all its
  // output) in the servers' log, so a client can name the reason when it
  // does not start.
  std::optional<std::filesystem::path> folder;
  std::optional<AutomationNotes> notes;
  if (line.automation) {
    std::string why;
    folder = AutomationFolder(&why);
    if (!folder) {
      std::fprintf(stderr, "Domaro: %s\n", why.c_str());
      return 1;
    }
    notes.emplace(*folder, ready >= 0);
  }
  ui::Application app(argc, argv, "Domaro",
                      {.noDisplay = line.automation, .windowless = line.automation, .fontsFromStart = !line.automation});
  // 1. The companion servers must be registered.
  if (MissingCompanion()) {
    ui::MessageBox(kvo::sys::Utf8ToAnsi(msg::Reinstall), "", ui::MB_OK);
    return 1;
  }
  // 2. The splash screen and the event it sets when its time is over; an
  // automation start shows no window at all.
  auto startUp = std::make_shared<kvo::com::Event>(kvo::com::Event::Mode::Manual, false);
  auto splash = line.automation ? nullptr : std::make_unique<CSplashScreen>(startUp, SplashTime());
  // 3. OLE.
  if (FAILED(CoInitialize(nullptr))) {
    splash.reset();
    ui::MessageBox(msg::OleFailed, "", ui::MB_OK);
    return 1;
  }
  std::filesystem::path exe = kvo::sys::ExecutableFile();
  if (exe.empty()) exe = "Domaro";
  // 7. The shell's file types.
  RegisterShellTypes(exe);
  // 8. An automation start registers the class factories and waits for its
  // client: no window, no document until the client asks for one, and the
  // command handler is not initialised.
  if (line.automation) {
    const int code = ServeAutomation(app, *folder, *notes, ready);
    CoUninitialize();
    return code;
  }
  // 9. The document class as an automation object.
  RegisterDocumentClass(exe, exe.parent_path() / kProxyLibraryName);
  int code = 1;
  {
    // 10. Frame and document, hidden until the splash time is over; a new
    // project or the named one.
    CMainFrame frame({kProfileRoot});
    auto doc = kvo::com::MakeObject<CDomaroDoc>(frame, CDomaroDoc::Options{kvo::sys::ProgramFolder()});
    frame.AttachDocument(doc.Get());
    frame.CreateClient();
    const bool made = line.file.empty() ? doc->NewDocument() : doc->OpenDocument(line.file, CDomaroDoc::OpenOrigin::Other);
    if (!made) {
      splash.reset();
      if (!line.file.empty()) {
        ui::MessageBox(OpenFailure(line.file), "",
                       ui::MB_OK | ui::MB_ICONEXCLAMATION | ui::MB_SETFOREGROUND | ui::MB_TOPMOST);
      }
    } else {
      // 12. The command handler's start.
      doc->StartCommandHandler();
      // 13. The splash time.
      ui::WaitOnMain([&] { return startUp->IsSet(); }, std::chrono::hours(24));
      // 14. The main window, in front unless the user went to another program.
      if (QWidget* w = frame.widget()) {
        const bool front = splash->IsForeground();
        w->setAttribute(Qt::WA_ShowWithoutActivating, !front);
        w->show();
        if (front) {
          w->raise();
          w->activateWindow();
        }
        w->setAttribute(Qt::WA_ShowWithoutActivating, false);
      }
      // 15, 16. Start-up has finished.
      splash.reset();
      doc->NotifyCommands(notify::StartUpDone);
      impl_->frame = &frame;
      code = app.Run(&frame);
      impl_->frame = nullptr;
    }
    doc->ReleaseCommandHandler();
    frame.DetachDocument();
    doc->SetRoot(nullptr);
  }
  CoUninitialize();
  return code;
}

}  // namespace kvo::editor
