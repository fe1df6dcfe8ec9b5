#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>

#include <memory>
#include <thread>

#include "kvo/com/Threads.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/Frame.h"
#include "kvo/ui/Menu.h"
#include "kvo/ui/Wait.h"

using namespace kvo::ui;
using namespace std::chrono_literals;

namespace {

// A button that counts its clicks, shown as a window of its own.
struct CountedButton {
  CountedButton() {
    EnsureApplication();
    button = std::make_unique<QPushButton>("step");
    button->resize(120, 40);
    QObject::connect(button.get(), &QPushButton::clicked, [this] { ++clicks; });
    button->show();
  }
  // A click and a key as the window system would queue them.
  void QueueClickAndKey() const {
    const QPointF at(10, 10);
    QCoreApplication::postEvent(button.get(), new QMouseEvent(QEvent::MouseButtonPress, at, button->mapToGlobal(at),
                                                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button.get(), new QMouseEvent(QEvent::MouseButtonRelease, at, button->mapToGlobal(at),
                                                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    QCoreApplication::postEvent(button.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
    QCoreApplication::postEvent(button.get(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
  }
  std::unique_ptr<QPushButton> button;
  int clicks = 0;
};

TEST(UiWait, PostedWorkRunsWhileInputToTheWaitingWindowsIsDropped) {
  CountedButton window;
  // Queued input reaches the button outside a wait: the fixture works.
  window.QueueClickAndKey();
  PumpUntil([&] { return window.clicks >= 2; }, 5s);
  ASSERT_EQ(window.clicks, 2);

  window.clicks = 0;
  std::atomic<bool> answered{false};
  window.QueueClickAndKey();
  // The peer answers through the main-thread queue a little later.
  std::thread peer([&] {
    std::this_thread::sleep_for(50ms);
    kvo::com::PostToMain([&] { answered = true; });
  });
  EXPECT_TRUE(WaitOnMain([&] { return answered.load(); }, 20s));
  peer.join();
  // Dropped, not kept for later: nothing arrives after the wait either.
  PumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(window.clicks, 0);

  // The window takes input again once the wait is over.
  window.QueueClickAndKey();
  PumpUntil([&] { return window.clicks >= 2; }, 5s);
  EXPECT_EQ(window.clicks, 2);
}

TEST(UiWait, AWindowOpenedDuringTheWaitTakesInputAndEndsIt) {
  CountedButton waiting;
  std::unique_ptr<CountedButton> box;
  waiting.QueueClickAndKey();
  // As a message box that the other thread asked for: opened by posted
  // work during the wait, answered by the person, which ends the wait.
  kvo::com::PostToMain([&] {
    box = std::make_unique<CountedButton>();
    box->QueueClickAndKey();
  });
  EXPECT_TRUE(WaitOnMain([&] { return box && box->clicks == 2; }, 20s));
  EXPECT_EQ(waiting.clicks, 0);
}

TEST(UiWait, TheTimeRunsOutAndNestedWaitsKeepTheOuterWindowsDeaf) {
  CountedButton outer;
  EXPECT_FALSE(WaitOnMain([] { return false; }, 20ms));
  bool innerDone = false;
  kvo::com::PostToMain([&] {
    // A wait inside a wait: when the inner one ends, the outer window is
    // still held by the outer one.
    WaitOnMain([] { return false; }, 10ms);
    outer.QueueClickAndKey();
    innerDone = true;
  });
  EXPECT_TRUE(WaitOnMain([&] { return innerDone; }, 20s));
  WaitOnMain([] { return false; }, 50ms);
  EXPECT_EQ(outer.clicks, 0);
}

TEST(UiWait, CommandsAreOffWhileTheWaitLastsAndComeBackAsTheyWere) {
  FrameWindow frame;
  frame.SetMenu(Menu::FromTemplate({MenuItemTemplate("&File", 0, 0, {MenuItemTemplate("E&xit", 1)})}, true));
  frame.toolBar().AddButton(1, -1);
  auto* main = qobject_cast<QMainWindow*>(frame.widget());
  ASSERT_NE(main, nullptr);
  QWidget* bar = main->menuWidget();
  ASSERT_NE(bar, nullptr);
  QToolBar* tools = main->findChild<QToolBar*>();
  ASSERT_NE(tools, nullptr);
  auto on = std::make_unique<QPushButton>("on", main);
  auto off = std::make_unique<QPushButton>("off", main);
  off->setEnabled(false);
  {
    CommandsOff busy(frame);
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_FALSE(tools->isEnabled());
  }
  EXPECT_TRUE(bar->isEnabled());
  EXPECT_TRUE(tools->isEnabled());
  EXPECT_TRUE(on->isEnabled());
  EXPECT_FALSE(off->isEnabled());
}

}  // namespace
