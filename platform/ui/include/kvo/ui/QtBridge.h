#pragma once
// For the areas that build their own Qt widgets on the layer (the editor's
// views): the text conversion and the images, in Qt's types. This header
// brings in Qt; the other headers of the layer do not.

#include <string>
#include <string_view>

#include <QIcon>
#include <QPixmap>
#include <QString>

#include "kvo/ui/ImageList.h"

namespace kvo::ui {

// Windows-1252 <-> QString (the only conversion used between them).
QString ToQt(std::string_view ansi);
std::string FromQt(const QString& text);

// An image of a list, with an overlay (1..15) drawn over it.
QPixmap Pixmap(const ImageList& images, int index, int overlay = 0);
QIcon Icon(const ImageList& images, int index, int overlay = 0);

}  // namespace kvo::ui
