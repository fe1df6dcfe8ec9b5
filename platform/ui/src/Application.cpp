#include "kvo/ui/Application.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Private.h"
#include "kvo/com/Threads.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Text.h"
#include "kvo/sys/Thread.h"
#include "kvo/ui/Window.h"

namespace kvo::ui {

namespace {

// The Qt application made on demand for libraries and tests; it lives
// until the process ends.
int g_argc = 1;
char g_arg0[] = "kvo";
char* g_argv[] = {g_arg0, nullptr, nullptr, nullptr};
QApplication* g_ownApp = nullptr;

// The platforms to try in turn when nothing chose one: the desktop's, then
// none. Empty when the environment or the command line chose.
std::string PlatformsWithFallback(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM")) return {};
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::string_view(argv[i]) == "-platform") return {};
  if (std::getenv("WAYLAND_DISPLAY")) return "wayland;xcb;offscreen";
  if (std::getenv("DISPLAY")) return "xcb;offscreen";
  return "offscreen";
}

std::string& AppName() {
  static std::string name;
  return name;
}

// Posted work wakes the Qt loop once per batch: the flag keeps a burst of
// posts from flooding Qt's queue.
std::atomic<bool> g_pumpPending{false};
QObject* g_pumpContext = nullptr;

void InstallPump() {
  if (g_pumpContext) return;
  g_pumpContext = new QObject();
  kvo::com::SetMainWakeup([] {
    if (g_pumpPending.exchange(true)) return;
    QMetaObject::invokeMethod(
        g_pumpContext,
        [] {
          g_pumpPending = false;
          kvo::com::PumpMain();
        },
        Qt::QueuedConnection);
  });
  // Work posted before the loop could be woken.
  QMetaObject::invokeMethod(g_pumpContext, [] { kvo::com::PumpMain(); }, Qt::QueuedConnection);
}

// Qt's own texts (the buttons of message boxes, the file dialogs) in the
// desktop's language, from the toolkit's translations; the programs' own
// texts are not translated.
void LoadToolkitTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

// The thread that reads the desktop's font list ahead of the first text.
std::mutex g_fontsMutex;
std::thread g_fonts;

void EndFontPreparation() {
  std::lock_guard lock(g_fontsMutex);
  if (g_fonts.joinable()) g_fonts.join();
}

// At the process's end the thread has long finished; it is joined so that
// its end is orderly even where the application was never destroyed.
struct FontPreparationJoiner {
  ~FontPreparationJoiner() { EndFontPreparation(); }
} g_fontsJoiner;

// What the layer sets on the toolkit once it made the application.
void SetUpToolkit() {
  InstallApplicationStyle();
  // Qt's raster painter shares large fills out to the global thread pool,
  // which starts a thread per processor at a window's first paint; for
  // windows of this size starting them costs more than the sharing saves.
  // Nothing else of ours uses the pool.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
}

}  // namespace

void PrepareFonts() {
  if (!QGuiApplication::instance()) return;
  std::lock_guard lock(g_fontsMutex);
  static bool started = false;
  if (started) return;
  started = true;
  // QFontDatabase is thread-safe: the first text measured on the main
  // thread waits for this reading instead of doing it a second time.
  g_fonts = kvo::sys::StartBeside([] { (void)QFontDatabase::families(); });
}

QString ToQ(std::string_view ansi) {
  std::u16string w = kvo::sys::AnsiToWide(ansi);
  return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}

std::string FromQ(const QString& s) {
  return kvo::sys::WideToAnsi(
      std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())));
}

QString FromUtf8(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString ToQt(std::string_view ansi) { return ToQ(ansi); }
std::string FromQt(const QString& text) { return FromQ(text); }

void ReportFailure(const std::string& what) {
  std::fprintf(stderr, "kvo::ui: %s\n", what.c_str());
  std::fflush(stderr);
  kvo::sys::Trace("kvo::ui: " + what);
}

bool NoPerson() {
  QString platform;
  if (QGuiApplication::instance()) {
    platform = QGuiApplication::platformName();
  } else if (const char* env = std::getenv("QT_QPA_PLATFORM")) {
    platform = QString::fromUtf8(env);
  }
  return platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal"));
}

void EnsureApplication() {
  if (!QApplication::instance()) {
    if (!kvo::com::IsMainThread()) {
      ReportFailure("the user interface was first used outside the main thread");
      std::abort();
    }
    static std::string platforms;
    static char platformSwitch[] = "-platform";
    platforms = PlatformsWithFallback(g_argc, g_argv);
    if (!platforms.empty() && g_argc == 1) {
      g_argv[g_argc++] = platformSwitch;
      g_argv[g_argc++] = platforms.data();
    }
    g_ownApp = new QApplication(g_argc, g_argv);
    SetUpToolkit();
  }
  InstallPump();
}

void ShutdownApplication() {
  if (!g_ownApp || QApplication::instance() != g_ownApp) return;
  kvo::com::SetMainWakeup({});
  // Work still queued for the main thread runs before the loop goes away.
  kvo::com::PumpMain();
  EndFontPreparation();
  delete g_pumpContext;
  g_pumpContext = nullptr;
  delete g_ownApp;
  g_ownApp = nullptr;
}

std::string ApplicationName() { return AppName(); }

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Waits briefly on the main-thread queue, so a waiting caller does not spin.
    kvo::com::PumpMainUntil([] { return false; }, std::chrono::milliseconds(2));
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void PumpEvents() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  kvo::com::PumpMain();
}

bool SaveWidgetPng(QWidget* widget, const std::filesystem::path& png) {
  if (!widget) return false;
  QPixmap shot = widget->grab();
  return !shot.isNull() && shot.save(QString::fromStdString(png.string()), "PNG");
}

// ---- Menu shots ------------------------------------------------------------

namespace {

// One open popup menu drawn where a person sees it, over the window.
struct OpenMenu {
  QMenu* menu;
  QPoint at;  // in window coordinates
};

// Opens `menu` at `at` (window coordinates), lists its items below `indent`
// into `text` (a "-" marks a disabled item), and saves the window with the
// chain of open menus as `<stem>.png`; then does the same for each
// sub-menu, to the right of its item.
bool ShootMenu(QWidget* window, std::vector<OpenMenu>& chain, QMenu* menu, QPoint at, const std::string& stem,
               const std::filesystem::path& folder, int indent, std::string& text) {
  // Showing the menu asks its owner for the items' states.
  menu->popup(window->mapToGlobal(at));
  PumpEvents();
  chain.push_back({menu, at});
  QPixmap shot = window->grab();
  {
    QPixmap wide(std::max(shot.width(), at.x() + menu->width() + 4) + 200,
                 std::max(shot.height(), at.y() + menu->height() + 4));
    wide.fill(Qt::darkGray);
    QPainter painter(&wide);
    painter.drawPixmap(0, 0, shot);
    for (const OpenMenu& open : chain) painter.drawPixmap(open.at, open.menu->grab());
    painter.end();
    shot = wide;
  }
  bool saved = shot.save(QString::fromStdString((folder / (stem + ".png")).string()), "PNG");
  int sub = 0;
  const QList<QAction*> actions = menu->actions();
  for (QAction* a : actions) {
    std::string line(static_cast<std::size_t>(indent) * 2, ' ');
    if (a->isSeparator()) {
      text += line + "----\n";
      continue;
    }
    text += line + (a->isEnabled() ? "" : "-") + a->text().toStdString() + "\n";
    if (QMenu* child = a->menu()) {
      const QRect item = menu->actionGeometry(a);
      saved = ShootMenu(window, chain, child, at + QPoint(item.right(), item.top()),
                        stem + "-" + std::to_string(++sub), folder, indent + 1, text) && saved;
    }
  }
  menu->hide();
  chain.pop_back();
  PumpEvents();
  return saved;
}

}  // namespace

bool SaveMenuShots(QWidget* window, const std::filesystem::path& folder) {
  QMenuBar* bar = window ? window->findChild<QMenuBar*>() : nullptr;
  if (!bar) return false;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string text;
  bool saved = true;
  int n = 0;
  std::vector<OpenMenu> chain;
  for (QAction* a : bar->actions()) {
    ++n;
    text += a->text().toStdString() + "\n";
    QMenu* menu = a->menu();
    if (!menu) continue;  // a plain entry that no command turned into a popup
    const QRect item = bar->actionGeometry(a);
    const QPoint at = bar->mapTo(window, item.bottomLeft());
    saved = ShootMenu(window, chain, menu, at, "menu-" + std::to_string(n), folder, 1, text) && saved;
  }
  std::ofstream(folder / "menus.txt", std::ios::binary) << text;
  return saved;
}

// ---- Application ----------------------------------------------------------

Application::Application(int& argc, char** argv, std::string_view name, ApplicationOptions options) {
  if (!QApplication::instance()) {
    const std::string platforms = options.noDisplay         ? std::string("offscreen")
                                  : options.displayOptional ? PlatformsWithFallback(argc, argv)
                                                            : std::string();
    if (platforms.empty()) {
      new QApplication(argc, argv);
      SetUpToolkit();
    } else {
      // Qt keeps argc and argv for the application's life.
      static std::vector<std::string> texts;
      static std::vector<char*> args;
      static int count = 0;
      texts.assign(argv, argv + argc);
      texts.push_back("-platform");
      texts.push_back(platforms);
      args.clear();
      for (auto& t : texts) args.push_back(t.data());
      args.push_back(nullptr);
      count = static_cast<int>(texts.size());
      new QApplication(count, args.data());
      SetUpToolkit();
    }
  }
  if (options.fontsFromStart) PrepareFonts();
  if (options.windowless) QApplication::setQuitOnLastWindowClosed(false);
  LoadToolkitTranslations();
  AppName() = std::string(name);
  QApplication::setApplicationName(ToQ(name));
  InstallPump();
}

Application::~Application() {
  kvo::com::SetMainWakeup({});
  EndFontPreparation();
  if (QApplication::instance() != g_ownApp) delete QApplication::instance();
}

int Application::Run(Window* mainWindow) {
  if (mainWindow) mainWindow->ShowWindow(true);
  if (const char* shot = std::getenv("KVO_SCREENSHOT"); shot && *shot) {
    std::string path = shot;
    const char* menus = std::getenv("KVO_MENU_SHOTS");
    std::string menuFolder = menus ? menus : "";
    QTimer::singleShot(0, [mainWindow, path, menuFolder] {
      // Start-up work queued for the loop runs first.
      PumpEvents();
      PumpEvents();
      QWidget* w = mainWindow ? mainWindow->widget() : QApplication::activeWindow();
      bool saved = SaveWidgetPng(w, path);
      if (!saved) ReportFailure("could not save the screenshot " + path);
      if (saved && !menuFolder.empty() && !SaveMenuShots(w, menuFolder)) {
        ReportFailure("could not save the menus into " + menuFolder);
        saved = false;
      }
      Quit(saved ? 0 : 1);
    });
  }
  return QApplication::exec();
}

void Application::Quit(int exitCode) {
  if (auto* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
  }
}

// ---- Timer -------------------------------------------------------------------

struct Timer::Impl {
  QTimer timer;
};

Timer::Timer(std::function<void()> onTick) {
  EnsureApplication();
  impl_ = std::make_unique<Impl>();
  QObject::connect(&impl_->timer, &QTimer::timeout, [fn = std::move(onTick)] {
    if (fn) fn();
  });
}

Timer::~Timer() = default;

void Timer::Start(unsigned ms, bool repeat) {
  impl_->timer.setSingleShot(!repeat);
  impl_->timer.start(static_cast<int>(ms));
}

void Timer::Stop() { impl_->timer.stop(); }
bool Timer::IsActive() const { return impl_->timer.isActive(); }

}  // namespace kvo::ui
