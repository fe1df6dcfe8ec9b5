#pragma once
// A picture on the start menu's window: drawn at its own size from the top
// left corner, centred, or stretched over the whole box. A transparent box
// lets the window show through the picture's transparent parts; a picture
// without an alpha channel is transparent where it has the colour of its
// bottom-left pixel, as the class library draws a transparent bitmap.

#include <filesystem>

#include <QPixmap>
#include <QWidget>

namespace kvo::startmenu {

class PictureBox : public QWidget {
 public:
  explicit PictureBox(QWidget* parent = nullptr);

  // False (and no picture) when the file cannot be read as a picture.
  bool LoadFromFile(const std::filesystem::path& file);
  void Clear();
  bool HasPicture() const { return !picture_.isNull(); }
  const QPixmap& picture() const { return picture_; }

  void setStretch(bool on);
  bool stretch() const { return stretch_; }
  void setCenter(bool on);
  bool center() const { return center_; }
  void setTransparent(bool on);
  bool transparent() const { return transparent_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void Prepare();
  QImage loaded_;
  QPixmap picture_;
  bool stretch_ = false;
  bool center_ = false;
  bool transparent_ = false;
};

}  // namespace kvo::startmenu
