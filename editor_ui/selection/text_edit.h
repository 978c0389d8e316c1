#pragma once

#include "editor_ui/selection/text_range.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace corvane::ui {

// One pending edit inside one paragraph, as the paragraph draws it: a run of
// adjacent words of one group with the same pending flags.
struct TextEdit {
    int segmentIndex = 0;
    TextRange range;
    QString deletedText;  // the run's text when it is a pending deletion
    QString insertedText; // the run's text when it is a pending insertion
    QDateTime timestamp;  // when the record was built
    std::optional<QList<quint64>> groupIds;
    std::optional<int> previewCount;
    std::optional<int> selectedPreview; // counted from 1
    std::optional<QString> tagTooltip;
    std::optional<TextRange> correctedRange; // the part of insertedText that really changed

    // Two records are the same edit only when built at the same moment for
    // the same characters; the optional details play no part.
    bool operator==(const TextEdit &other) const;
};

size_t qHash(const TextEdit &edit, size_t salt = 0) noexcept;

// Ranges (in rendered-text offsets) painted in one colour.
struct EditHighlight {
    std::vector<TextRange> ranges;
    QColor color;
    bool operator==(const EditHighlight &) const = default;
};

} // namespace corvane::ui
