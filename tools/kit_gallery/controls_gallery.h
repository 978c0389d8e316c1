#pragma once

#include "editor_ui/tokens/brand_theme_palette.h"

#include <QImage>
#include <QString>

class QWidget;

namespace corvane::ui::gallery {

// A page of the kit's controls (sliders, knobs, buttons, small controls,
// progress, status views, orbs) in one brightness, posed in a few states.
QWidget *buildControlsGallery(Brightness brightness);

// Renders the controls page offscreen at device-pixel ratio 1.
QImage renderControlsGallery(Brightness brightness);

// Writes kit_controls_light.png and kit_controls_dark.png into `folder`;
// returns the paths written (empty on failure).
QStringList writeControlsGallery(const QString &folder);

} // namespace corvane::ui::gallery
