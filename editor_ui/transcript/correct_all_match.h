#pragma once

#include "editor_ui/transcript/transcript_models.h"

#include <QList>
#include <QString>

namespace corvane::ui {

// A word taken apart into its leading punctuation, its core and its trailing
// punctuation.
struct CorrectAllSplit {
    QString core;
    QString lead;
    QString trail;
    bool operator==(const CorrectAllSplit &) const = default;
};

// One occurrence of the corrected wording: its first and last word's state
// index, the first word's leading and the last word's trailing punctuation.
struct CorrectAllMatch {
    qint64 startStateIndex = 0;
    qint64 endStateIndex = 0;
    QString lead;
    QString trail;
    bool operator==(const CorrectAllMatch &) const = default;
};

struct CorrectAllScanResult {
    QList<CorrectAllMatch> matches; // in transcript order
    int skippedInterrupted = 0;     // a pause inside the words
    int skippedLocked = 0;          // in a paragraph locked for its music
    int skippedMusic = 0;           // music under the words, not separated
    bool operator==(const CorrectAllScanResult &) const = default;
};

struct CorrectAllReplacement {
    QList<qint64> stateIndices; // first and last state index of the occurrence
    QString text;
    bool operator==(const CorrectAllReplacement &) const = default;
};

// The matching behind "Correct All": every other occurrence of a corrected
// wording, which of them may be replaced, and each one's replacement text
// with its own surrounding punctuation. Letter case is compared with a fold
// that keeps every text's length.
class CorrectAllMatcher {
public:
    static CorrectAllSplit splitAffixes(const QString &word);
    // The corrected wording as lower-cased cores, empty ones left out.
    static QList<QString> targetCores(const QString &wording);
    static CorrectAllScanResult scan(const QList<QString> &targets, const QList<TranscriptSegment> &segments);
    // Last match first, so applying them in order keeps earlier indices valid.
    static QList<CorrectAllReplacement> replacements(const CorrectAllScanResult &scan, const QString &replacementText);
};

} // namespace corvane::ui
