#pragma once

// Text helpers the assistant sidebar uses on replies.

#include "app/app_export.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <utility>

namespace corvane {

class CORVANE_APP_EXPORT EditorTextUtils {
public:
    // The reply without its numbered suggestion block, and the suggestions.
    static std::pair<QString, QStringList> parseMessageWithSuggestions(const QString &text);
    static QString normalizeSuggestionLabel(const QString &text);
    static QString getToolResultSummary(const QJsonObject &result);
};

} // namespace corvane
