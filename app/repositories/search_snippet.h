#pragma once

// Highlighted snippets of the trigram full-text search, made in our own code
// from the row's text. They are the same text FTS5's snippet() gives for the
// quoted phrases of a MATCH expression over a trigram table, without making
// the database tokenise whole transcripts again for every result.

#include "app/app_export.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvane {

struct SnippetMarks {
    QString open;
    QString close;
    QString ellipsis;
};

// One place a phrase of the query occurs: its first token (trigram tokens
// begin at every character, so this is a code point's index), the phrase's
// index in the query and its length in tokens.
struct SnippetInstance {
    int pos;
    int phrase;
    int size;
};

// The phrases `text` is matched against: the strings of a MATCH expression
// made by SearchRepository::escapeTrigram, unquoted. `tokens` is the
// snippet's length in trigram tokens. A NULL text gives none.
CORVANE_APP_EXPORT std::optional<QString> trigramSnippet(const std::optional<QString> &text, const QStringList &phrases,
                                                         const SnippetMarks &marks, int tokens);

// The same snippet from the places the phrases occur, as the database's
// match_instances() reports them for the text's column, without searching the
// text. `phraseCount` is the number of phrases in the query.
CORVANE_APP_EXPORT std::optional<QString> trigramSnippet(const std::optional<QString> &text,
                                                         std::vector<SnippetInstance> instances, int phraseCount,
                                                         const SnippetMarks &marks, int tokens);

// The value of match_instances(): (phrase, first token, tokens) as three
// 32-bit integers in the machine's order, for each place.
CORVANE_APP_EXPORT std::vector<SnippetInstance> decodeMatchInstances(const QByteArray &blob);

} // namespace corvane
