#pragma once

#include "app/app_export.h"

namespace corvane {

// Makes the application's style the toolkit's own with one change: the
// overflow button of a menu or tool bar takes its arrow from the toolkit's
// bundled PNG files read as PNG. The toolkit reads them with an image reader
// that guesses the format, which first loads every image-format plug-in
// installed (JPEG, GIF, ICO, SVG readers) while the window's menu bar is
// built, before the first frame. Called once, before the main window's menu
// bar exists.
CORVANE_APP_EXPORT void installAppStyle();

} // namespace corvane
