#pragma once

#include <QString>

#include <optional>

#include "editor_ui/ui_export.h"

namespace corvane::ui {

// The suffix every copy from the transcript carries on the clipboard, so a
// later paste can recognise this editor's own (and its latest) copy.
inline constexpr char16_t kInEditorCopyMarkerText[] = u"\n\nFrom Corvane Studio";

// A fresh copy id: 8 lower-case hexadecimal digits from the system's secure
// random source.
QString generateCopyId();

// `text`, then the marker, the trimmed title (left out when empty) and the id.
QString embedCopyMarker(const QString &text, const QString &copyId, const QString &title);

// The id at the very end of `text` when it follows a well-formed marker.
CORVANE_UI_EXPORT std::optional<QString> extractCopyId(const QString &text);

// `text` without its marker, title and id; unchanged when it has none.
QString stripInEditorCopyMarker(const QString &text);

} // namespace corvane::ui
