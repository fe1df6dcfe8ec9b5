// The application's style: the desktop's own, except that the icons of the
// menu and tool bars' extension buttons are read when first drawn. The
// style reads them from PNG files, and Qt's image reader loads every image
// plugin installed (SVG, JPEG, GIF, ICO and their libraries) to ask them
// first; every frame with a menu bar paid that at its building although the
// button only shows when the bar is too narrow for its items.

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>

#include "Private.h"

namespace kvo::ui {

namespace {

class DeferredStandardIcon final : public QIconEngine {
 public:
  DeferredStandardIcon(const QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Real().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Real().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Real().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return Real().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Real().availableSizes(mode, state);
  }
  QString iconName() override { return Real().name(); }
  // Asked when the icon is set; answering it must not read the files.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("DeferredStandardIcon"); }
  QIconEngine* clone() const override {
    auto* copy = new DeferredStandardIcon(style_, which_);
    copy->real_ = real_;
    copy->read_ = read_;
    return copy;
  }

 private:
  QIcon& Real() {
    if (!read_) {
      read_ = true;
      if (style_) real_ = style_->standardIcon(which_);
    }
    return real_;
  }

  QPointer<const QStyle> style_;
  QStyle::StandardPixmap which_;
  QIcon real_;
  bool read_ = false;
};

class ApplicationStyle final : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) {
      return QIcon(new DeferredStandardIcon(baseStyle(), which));
    }
    return QProxyStyle::standardIcon(which, option, widget);
  }
};

}  // namespace

void InstallApplicationStyle() { QApplication::setStyle(new ApplicationStyle); }

}  // namespace kvo::ui
