#pragma once

// The small value records of the editor view's configuration that the
// application's editing session also keeps.

#include "editor_ui/transcript/transcript_models.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane::ui {

// Anchor ids of the onboarding tour inside the editor.
struct EditorOnboardingIds {
    QString transcript = QStringLiteral("editor.transcript");
    QString composition = QStringLiteral("editor.composition");
    QString topics = QStringLiteral("editor.topics");
    bool operator==(const EditorOnboardingIds &) const = default;
};

// One composition of the recording.
struct EditorComposition {
    qint64 commitId = 0;
    QString name;
    double durationSeconds = 0; // 0 when unknown
    bool isRaw = false;         // the untouched original, shown as "Original"
    bool operator==(const EditorComposition &) const = default;
};

// One topic for the transport's topic navigation.
struct EditorTopic {
    int startMs = 0;
    QString title;
    QList<TopicPreviewSegment> previews;
    int startSegmentIndex = 0;
    std::optional<int> charOffset;
    bool operator==(const EditorTopic &) const = default;
};

// One undo or redo entry of the session's history.
struct EditorHistoryEntry {
    std::optional<int> count; // as the engine reports it
    bool operator==(const EditorHistoryEntry &) const = default;
};

} // namespace corvane::ui
