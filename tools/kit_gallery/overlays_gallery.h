#pragma once

#include "editor_ui/tokens/brand_theme_palette.h"

#include <QImage>
#include <QString>

class QWidget;

namespace corvane::ui::gallery {

// A page of the kit's overlays in one brightness: toasts (also one on the
// presenter), dialog cards, an open dropdown menu, the text inputs and a
// search picker with a row selected.
QWidget *buildOverlaysGallery(Brightness brightness);
QImage renderOverlaysGallery(Brightness brightness);
// Writes kit_overlays_light.png and kit_overlays_dark.png into `folder`.
QStringList writeOverlaysGallery(const QString &folder);

} // namespace corvane::ui::gallery
