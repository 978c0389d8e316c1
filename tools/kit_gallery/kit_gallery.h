#pragma once

#include "editor_ui/tokens/brand_theme_palette.h"

#include <QImage>
#include <QString>

class QWidget;

namespace corvane::ui::gallery {

// A widget showing the kit's building blocks in one brightness. It owns the
// theme manager it is attached to.
QWidget *buildKitGallery(Brightness brightness);

// Renders the gallery offscreen at device-pixel ratio 1.
QImage renderKitGallery(Brightness brightness);

// Writes kit_gallery_light.png and kit_gallery_dark.png into `folder`;
// returns the paths written (empty on failure).
QStringList writeKitGallery(const QString &folder);

} // namespace corvane::ui::gallery
