#pragma once
// A label for the start menu's options: transparent text that sizes itself
// to its caption, a hand cursor, and a frame one pixel wide in its own
// colour while the mouse is over it. A click (pressed and released on the
// label) runs its click handler.

#include <functional>

#include <QColor>
#include <QString>
#include <QWidget>

namespace kvo::startmenu {

class HoverLabel : public QWidget {
 public:
  explicit HoverLabel(QWidget* parent = nullptr);

  void setCaption(const QString& caption);
  const QString& caption() const { return caption_; }
  void setTextColor(const QColor& c);
  const QColor& textColor() const { return textColor_; }
  void setFrameColor(const QColor& c);
  const QColor& frameColor() const { return frameColor_; }
  // Points; the label sizes itself to the caption in the new font.
  void setPointSize(int points);
  int pointSize() const;
  void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

  bool hovered() const { return hovered_; }
  // What the mouse does, for callers without a mouse.
  void setHovered(bool hovered);
  void click();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  QString caption_;
  QColor textColor_;
  QColor frameColor_;
  bool hovered_ = false;
  bool pressed_ = false;
  std::function<void()> onClick_;
};

}  // namespace kvo::startmenu
