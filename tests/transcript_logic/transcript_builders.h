#pragma once

// Small builders for transcript words and paragraphs in tests.

#include "editor_ui/transcript/transcript_diff.h"
#include "editor_ui/transcript/transcript_models.h"

#include <QStringList>

#include <initializer_list>
#include <optional>

namespace corvane::ui::testing {

// A spoken word at `stateIndex`, 100 ms per index, with unit id `unit`.
inline TranscriptWord word(const QString &text, qint64 stateIndex, std::optional<UnitId> unit = std::nullopt)
{
    TranscriptWord w;
    w.text = text;
    w.stateIndex = stateIndex;
    w.startMs = int(stateIndex) * 100;
    w.endMs = w.startMs + 90;
    w.unitId = unit;
    return w;
}

inline TranscriptWord silence(qint64 stateIndex, std::optional<UnitId> unit = std::nullopt)
{
    TranscriptWord w = word(QStringLiteral("[pause]"), stateIndex, unit);
    w.isSilence = true;
    w.silenceDurationMs = 500;
    return w;
}

inline TranscriptSegment paragraph(int index, QList<TranscriptWord> words,
                                   std::optional<QString> speaker = QStringLiteral("S1"))
{
    TranscriptSegment s;
    s.index = index;
    s.speakerId = std::move(speaker);
    s.startMs = words.isEmpty() ? 0 : words.front().startMs;
    s.endMs = words.isEmpty() ? 0 : words.back().endMs;
    s.text = TranscriptDiff::textOf(words);
    s.words = std::move(words);
    return s;
}

// One paragraph of the given texts, state indices from `firstIndex`, each
// word's unit id its state index plus `unitBase`.
inline TranscriptSegment paragraphOf(const QStringList &texts, qint64 firstIndex = 0, UnitId unitBase = 1000)
{
    QList<TranscriptWord> words;
    for (qsizetype i = 0; i < texts.size(); ++i)
        words.append(word(texts[i], firstIndex + i, unitBase + UnitId(firstIndex + i)));
    return paragraph(0, std::move(words));
}

} // namespace corvane::ui::testing
