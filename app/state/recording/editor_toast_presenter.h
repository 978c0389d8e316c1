#pragma once

#include "app/state/recording/editor_toast.h"

namespace corvane {

// The session's toasts as the window shows them: through the toast presenter
// installed in the root view.
EditorToastSink presenterToastSink();

} // namespace corvane
