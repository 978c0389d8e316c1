#pragma once

#include "editor_ui/tokens/brand_theme_palette.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

namespace corvane::ui::gallery {

// Renders a page in both brightnesses and writes <stem>_light.png and
// <stem>_dark.png into `folder`; returns the paths written (empty on failure).
QStringList writeGalleryPages(const QString &folder, const QString &stem,
                              const std::function<QImage(Brightness)> &render);

} // namespace corvane::ui::gallery
