// The transcript the viewer's benchmarks lay out: 2,000 paragraphs of 15
// words each (30,000 words), three speakers taking turns, a word every 350 ms.
#pragma once

#include "editor_ui/transcript/transcript_viewer.h"

#include <QLatin1Char>
#include <QList>
#include <QStringList>

namespace corvane::ui::bench {

inline constexpr int kParagraphs = 2000;
inline constexpr int kWordsEach = 15;

// The paragraph's text, its words joined by spaces.
inline void layOutText(TranscriptSegment &s)
{
    QStringList texts;
    for (const TranscriptWord &w : s.words)
        texts << w.text;
    s.text = texts.join(QLatin1Char(' '));
}

inline QList<TranscriptSegment> sampleTranscript()
{
    static const QStringList words{"so", "we", "started", "the", "show", "with",
                                   "a", "quick", "recap", "of", "last", "week"};
    QList<TranscriptSegment> out;
    int n = 0;
    for (int p = 0; p < kParagraphs; ++p) {
        TranscriptSegment s;
        s.index = p;
        s.startMs = p * 6000;
        s.endMs = s.startMs + 5500;
        s.speakerId = QStringLiteral("s%1").arg(p % 3);
        for (int w = 0; w < kWordsEach; ++w, ++n) {
            TranscriptWord word;
            word.text = words[n % words.size()];
            word.stateIndex = n;
            word.unitId = UnitId(n + 1);
            word.startMs = s.startMs + w * 350;
            word.endMs = word.startMs + 300;
            s.words.append(word);
        }
        layOutText(s);
        out.append(s);
    }
    return out;
}

} // namespace corvane::ui::bench
