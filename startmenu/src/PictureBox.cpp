/*
 * Shows a picture from a file, stretched, centred or at the top left corner. The image as loaded
 * is kept beside the pixmap that is painted, and Prepare rebuilds the second from the first
 * whenever the file or the transparency changes. Stretch wins over centre when both are on.
 */
#include "kvo/startmenu/PictureBox.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>

namespace kvo::startmenu {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

bool PictureBox::LoadFromFile(const std::filesystem::path& file) {
  QImage image;
  std::error_code ec;
  // A folder (an empty picture name) or a missing file is no picture.
  if (!std::filesystem::is_regular_file(file, ec) || !image.load(QString::fromStdString(file.string()))) {
    Clear();
    return false;
  }
  loaded_ = std::move(image);
  Prepare();
  return true;
}

void PictureBox::Clear() {
  loaded_ = QImage();
  picture_ = QPixmap();
  update();
}

void PictureBox::setStretch(bool on) {
  stretch_ = on;
  update();
}

void PictureBox::setCenter(bool on) {
  center_ = on;
  update();
}

void PictureBox::setTransparent(bool on) {
  transparent_ = on;
  Prepare();
}

void PictureBox::Prepare() {
  picture_ = QPixmap::fromImage(loaded_);
  if (transparent_ && !loaded_.isNull() && !loaded_.hasAlphaChannel()) {
    // The bottom-left pixel names the colour to see through; pixels of exactly that colour are
    // masked out. Images with their own alpha channel skip this.
    const QRgb key = loaded_.pixel(0, loaded_.height() - 1);
    picture_.setMask(QBitmap::fromImage(loaded_.createMaskFromColor(key, Qt::MaskInColor)));
  }
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  if (stretch_) {
    p.drawPixmap(rect(), picture_);
  } else if (center_) {
    // A picture larger than the box gets negative offsets and loses about the same on both sides.
    p.drawPixmap((width() - picture_.width()) / 2, (height() - picture_.height()) / 2, picture_);
  } else {
    p.drawPixmap(0, 0, picture_);
  }
}

}  // namespace kvo::startmenu
