#pragma once

// The editor page's texts: every text of the editor screen, the texts of the
// transcript's menus, and what the busy layer says while the session works.

#include "app/app_export.h"
#include "editor_ui/editor/editor_view_config.h"

#include <QString>

#include <memory>
#include <optional>

namespace corvane {

struct TranscriptEditState;

CORVANE_APP_EXPORT std::shared_ptr<const ui::EditorStrings> editorPageStrings();
std::shared_ptr<const ui::TranscriptMenuStrings> editorPageMenuStrings();

// The busy layer's text for the session's busy reason; none for a reason
// without one (or no reason).
std::optional<QString> editorBusyLabel(const TranscriptEditState &state);
// The busy layer's progress; none runs it indeterminately.
std::optional<double> editorBusyProgress(const TranscriptEditState &state);

} // namespace corvane
