#pragma once
// Image lists: small pictures of one size, cut from PNG strips (images side
// by side), addressed by index; some images can serve as overlays drawn over
// another image (overlay 1..15).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "kvo/ui/Types.h"

namespace kvo::ui {

class ImageList {
 public:
  ImageList(int cx = 16, int cy = 16);
  ~ImageList();
  ImageList(const ImageList&);
  ImageList& operator=(const ImageList&);

  // Cuts a strip into images of the list's width and appends them; pixels of
  // the mask colour become transparent. The index of the first new image,
  // or -1 when the file cannot be read.
  int AddStrip(const std::filesystem::path& png, std::optional<COLORREF> mask = std::nullopt);
  int AddStrip(std::span<const unsigned char> pngBytes, std::optional<COLORREF> mask = std::nullopt);
  // Appends all images of another list (scaled to this list's size).
  int Append(const ImageList& other);
  int GetImageCount() const;
  Size GetImageSize() const;
  // Makes an image overlay number 1..15.
  bool SetOverlayImage(int image, int overlay);
  int GetOverlayImage(int overlay) const;   // -1 when not set

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::ui
