#pragma once

// Highlighted snippets of the trigram full-text search, made in our own code
// from the row's text. They are the same text FTS5's snippet() gives for the
// quoted phrases of a MATCH expression over a trigram table, without making
// the database tokenise whole transcripts again for every result.

#include "app/app_export.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct SnippetMarks {
    QString open;
    QString close;
    QString ellipsis;
};

// The phrases `text` is matched against: the strings of a MATCH expression
// made by SearchRepository::escapeTrigram, unquoted. `tokens` is the
// snippet's length in trigram tokens. A NULL text gives none.
CORVANE_APP_EXPORT std::optional<QString> trigramSnippet(const std::optional<QString> &text, const QStringList &phrases,
                                                         const SnippetMarks &marks, int tokens);

} // namespace corvane
