/*
 * Draws one line of text in a widget that shrinks or grows to fit it, and answers the mouse. A new
 * caption or font resizes the widget through sizeHint, while a new colour only repaints it. Enter
 * and leave events set the hover state, which paintEvent turns into a frame. A left press followed
 * by a left release inside the widget ends in click, which calls onClick_ if one is set.
 */
#include "kvo/startmenu/HoverLabel.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace kvo::startmenu {

namespace {
// Room between the text and the frame, so the frame does not touch the
// letters.
constexpr int kMarginX = 2;
constexpr int kMarginY = 1;
}  // namespace

HoverLabel::HoverLabel(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  resize(sizeHint());
}

void HoverLabel::setCaption(const QString& caption) {
  caption_ = caption;
  resize(sizeHint());
  update();
}

void HoverLabel::setTextColor(const QColor& c) {
  textColor_ = c;
  update();
}

void HoverLabel::setFrameColor(const QColor& c) {
  frameColor_ = c;
  update();
}

void HoverLabel::setPointSize(int points) {
  QFont f = font();
  f.setPointSize(points);
  setFont(f);
}

int HoverLabel::pointSize() const { return font().pointSize(); }

void HoverLabel::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  update();
}

void HoverLabel::click() {
  if (onClick_) onClick_();
}

QSize HoverLabel::sizeHint() const {
  const QFontMetrics fm(font());
  // Text 80 wide and 15 high gives a widget of 84 by 17.
  return {fm.horizontalAdvance(caption_) + 2 * kMarginX, fm.height() + 2 * kMarginY};
}

void HoverLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(textColor_);
  p.drawText(rect().adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY), Qt::AlignLeft | Qt::AlignVCenter,
             caption_);
  // An option without a caption has nothing to frame.
  if (hovered_ && !caption_.isEmpty()) {
    p.setPen(QPen(frameColor_, 1));
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so without the
    // -1 the right and bottom edges would be cut off.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void HoverLabel::enterEvent(QEnterEvent*) { setHovered(true); }

void HoverLabel::leaveEvent(QEvent*) { setHovered(false); }

void HoverLabel::mousePressEvent(QMouseEvent* e) { pressed_ = e->button() == Qt::LeftButton; }

void HoverLabel::mouseReleaseEvent(QMouseEvent* e) {
  const bool wasPressed = pressed_;
  // Cleared before click runs, so the handler never sees a press still pending.
  pressed_ = false;
  if (wasPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

void HoverLabel::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    resize(sizeHint());
    update();
  }
  QWidget::changeEvent(e);
}

}  // namespace kvo::startmenu
