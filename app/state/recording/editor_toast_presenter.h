#pragma once

#include "app/app_export.h"
#include "app/state/recording/editor_toast.h"

namespace corvane {

// The session's toasts as the window shows them: through the toast presenter
// installed in the root view.
CORVANE_APP_EXPORT EditorToastSink presenterToastSink();

} // namespace corvane
