#include "kvo/ui/ImageList.h"

#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "Private.h"
#include "kvo/ui/Application.h"
#include "kvo/ui/QtBridge.h"

namespace kvo::ui {

struct ImageList::Impl {
  int cx = 16, cy = 16;
  // The strips as read (mask applied); each image is cut from its strip
  // when it is drawn: a list of a hundred images draws only a few of them
  // at first, and the strip is kept anyway as the images' one buffer.
  struct Image {
    int strip;
    int x;
  };
  std::vector<QImage> strips;
  std::vector<Image> images;
  int overlays[16];   // overlay n -> image index, -1 when not set

  Impl() { std::fill(std::begin(overlays), std::end(overlays), -1); }

  int AddStrip(QImage strip, std::optional<COLORREF> mask) {
    if (strip.isNull()) return -1;
    // In place where the format allows (a PNG without alpha is read as
    // RGB32, which only changes its name).
    strip = std::move(strip).convertToFormat(QImage::Format_ARGB32);
    if (strip.isNull() || strip.width() < cx) return -1;
    if (mask) {
      const QRgb key = qRgb(GetRValue(*mask), GetGValue(*mask), GetBValue(*mask)) & 0xFFFFFF;
      const int width = strip.width();
      for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int x = 0; x < width; ++x)
          if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
      }
    }
    const int first = static_cast<int>(images.size());
    const int index = static_cast<int>(strips.size());
    strips.push_back(std::move(strip));
    for (int x = 0; x + cx <= strips.back().width(); x += cx) images.push_back({index, x});
    return first;
  }

  // Image `index` as a picture of its own, of the list's size.
  QImage Cut(int index) const {
    const Image& at = images[static_cast<std::size_t>(index)];
    const QImage& strip = strips[static_cast<std::size_t>(at.strip)];
    QImage img = strip.copy(at.x, 0, cx, std::min(cy, strip.height()));
    if (img.height() != cy) img = img.scaled(cx, cy);
    return img;
  }
};

ImageList::ImageList(int cx, int cy) : impl_(std::make_unique<Impl>()) {
  impl_->cx = cx > 0 ? cx : 16;
  impl_->cy = cy > 0 ? cy : 16;
}

ImageList::~ImageList() = default;
ImageList::ImageList(const ImageList& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
ImageList& ImageList::operator=(const ImageList& o) {
  if (this != &o) *impl_ = *o.impl_;
  return *this;
}

int ImageList::AddStrip(const std::filesystem::path& png, std::optional<COLORREF> mask) {
  return impl_->AddStrip(QImage(QString::fromStdString(png.string())), mask);
}

int ImageList::AddStrip(std::span<const unsigned char> bytes, std::optional<COLORREF> mask) {
  QImage img;
  static constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    // Named, the format is read by Qt's own reader; left to be found, Qt
    // first loads every image plugin installed to ask them.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    img = reader.read();
  } else {
    img.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  }
  return impl_->AddStrip(std::move(img), mask);
}

int ImageList::Append(const ImageList& other) {
  const int first = GetImageCount();
  for (int i = 0; i < other.GetImageCount(); ++i) {
    QImage img = other.impl_->Cut(i);
    if (img.size() != QSize(impl_->cx, impl_->cy)) img = img.scaled(impl_->cx, impl_->cy);
    impl_->images.push_back({static_cast<int>(impl_->strips.size()), 0});
    impl_->strips.push_back(std::move(img));
  }
  return GetImageCount() > first ? first : -1;
}

int ImageList::GetImageCount() const { return static_cast<int>(impl_->images.size()); }
Size ImageList::GetImageSize() const { return {impl_->cx, impl_->cy}; }

bool ImageList::SetOverlayImage(int image, int overlay) {
  if (image < 0 || image >= GetImageCount() || overlay < 1 || overlay > 15) return false;
  impl_->overlays[overlay] = image;
  return true;
}

int ImageList::GetOverlayImage(int overlay) const {
  return overlay >= 1 && overlay <= 15 ? impl_->overlays[overlay] : -1;
}

QPixmap Pixmap(const ImageList& images, int index, int overlay) {
  EnsureApplication();   // pixmaps need the Qt application
  const auto& im = images.impl();
  if (index < 0 || index >= static_cast<int>(im.images.size())) return QPixmap();
  QImage img = im.Cut(index);
  int ov = images.GetOverlayImage(overlay);
  if (ov >= 0) {
    QPainter p(&img);
    p.drawImage(0, 0, im.Cut(ov));
  }
  return QPixmap::fromImage(img);
}

QIcon Icon(const ImageList& images, int index, int overlay) {
  QPixmap pm = Pixmap(images, index, overlay);
  return pm.isNull() ? QIcon() : QIcon(pm);
}

}  // namespace kvo::ui
