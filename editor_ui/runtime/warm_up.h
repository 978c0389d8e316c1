#pragma once

#include "editor_ui/ui_export.h"

#include <functional>
#include <vector>

namespace corvane::ui {

// Runs `steps` on this thread one per turn of the event loop, so that what is
// posted meanwhile runs between them rather than after all of them: work that
// prepares what a coming screen will need (its fonts, its icons) while the
// thread would otherwise wait. The helper is gone once through its steps, or
// with the application. Nothing happens without an application object.
CORVANE_UI_EXPORT void warmUpInTurns(std::vector<std::function<void()>> steps);

} // namespace corvane::ui
