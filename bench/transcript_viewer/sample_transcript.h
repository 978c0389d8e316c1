// The transcript the viewer's benchmarks lay out: 2,000 paragraphs of 15
// words each (30,000 words), three speakers taking turns, a word every 350 ms.
// With pauses, each word is followed by the 50 ms pause before the next one,
// a silence entry of no text (shown as a chip), as the session reads them.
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

inline QList<TranscriptSegment> sampleTranscript(bool pauses = false)
{
    static const QStringList words{"so", "we", "started", "the", "show", "with",
                                   "a", "quick", "recap", "of", "last", "week"};
    QList<TranscriptSegment> out;
    int n = 0;     // state index
    int said = 0;  // words so far
    for (int p = 0; p < kParagraphs; ++p) {
        TranscriptSegment s;
        s.index = p;
        s.startMs = p * 6000;
        s.endMs = s.startMs + 5500;
        s.speakerId = QStringLiteral("s%1").arg(p % 3);
        for (int w = 0; w < kWordsEach; ++w, ++said) {
            TranscriptWord word;
            word.text = words[said % words.size()];
            word.stateIndex = n;
            word.unitId = UnitId(n + 1);
            word.startMs = s.startMs + w * 350;
            word.endMs = word.startMs + 300;
            s.words.append(word);
            ++n;
            if (pauses) {
                TranscriptWord pause;
                pause.isSilence = true;
                pause.silenceDurationMs = 50;
                pause.stateIndex = n;
                pause.unitId = UnitId(n + 1);
                pause.startMs = word.endMs;
                pause.endMs = word.startMs + 350;
                s.words.append(pause);
                ++n;
            }
        }
        layOutText(s);
        out.append(s);
    }
    return out;
}

} // namespace corvane::ui::bench
