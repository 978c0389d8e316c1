/*
 * Works out what the selectable paragraph shows for one paragraph's words: boundaries, played
 * word, music-locked runs, processing range and inline markers. A first pass drops the words
 * pending deletion and numbers the rest. The later passes walk those shown words, reading each
 * word through shownWords and its range at the same position in wordBoundaries, so the two vectors
 * must stay parallel. No state is kept between calls.
 */
#include "editor_ui/transcript/word_highlighted_text.h"

#include <QWidget>

namespace corvane::ui {

std::optional<int> WordHighlightValues::wordIndexOfShownWord(int n) const
{
    if (n < 0 || n >= int(shownWords.size()))
        return std::nullopt;
    return shownWords[size_t(n)];
}

std::optional<int> activeShownWordIndex(const QList<TranscriptWord> &words, std::optional<qint64> activeStateIndex)
{
    if (!activeStateIndex)
        return std::nullopt;
    // Must count as shownWords does, since callers use the result as a position there. With A, B
    // pending deletion and C active, the result is 1, not 2.
    int shown = 0;
    for (const TranscriptWord &word : words) {
        if (word.stateIndex == *activeStateIndex) {
            // Ends the search instead of trying a later word with the same state index.
            if (word.isPendingDelete || word.isSilence)
                return std::nullopt;
            return shown;
        }
        // Silences count here although they are never the played word, because they take a place
        // among the shown words too.
        if (!word.isPendingDelete)
            ++shown;
    }
    return std::nullopt;
}

WordHighlightValues computeWordHighlightValues(const WordHighlightInputs &in)
{
    WordHighlightValues out;
    // Covers the full word list, so it is indexed by i and not by shown position.
    const QList<std::pair<int, int>> offsets = computeTranscriptCharOffsets(in.words);
    for (qsizetype i = 0; i < in.words.size(); ++i) {
        if (in.words[i].isPendingDelete)
            continue;
        out.shownWords.push_back(int(i));
        out.wordBoundaries.push_back({offsets[i].first, offsets[i].second});
    }

    out.activeWordIndex = activeShownWordIndex(in.words, in.activeStateIndex);

    // Music-locked runs: music words one space apart form one run.
    std::optional<TextRange> run;
    // Does nothing without an open run, so it can be called after every word that has no music.
    const auto closeRun = [&out, &run] {
        if (!run)
            return;
        out.lockedRanges.push_back(*run);
        out.lockedBoundaries.push_back({run->start});
        run.reset();
    };
    std::optional<TextRange> processing;
    for (size_t i = 0; i < out.shownWords.size(); ++i) {
        const TranscriptWord &word = in.words[out.shownWords[i]];
        const TextRange bounds = out.wordBoundaries[i];
        if (word.hasMusic) {
            // With a run ending at 5, a word starting at 6 extends it, while one starting at 7
            // closes it and opens another.
            if (run && bounds.start > run->end + 1)
                closeRun();
            if (!run)
                run = TextRange{bounds.start, bounds.end};
            run->end = bounds.end;
        } else {
            closeRun();
        }
        // Unlike the locked runs this range is never split: processing words at 0-4 and 10-14 give
        // 0-14, with the words between them included.
        if (word.isProcessing) {
            if (!processing)
                processing = bounds;
            processing->end = bounds.end;
        }
    }
    // A run that reaches the last word is still open after the loop.
    closeRun();
    out.processingRange = in.processingRange ? in.processingRange : processing;

    // Inline markers: silences become chips (or their annotation), annotated
    // words get their marker right after them.
    for (size_t i = 0; i < out.shownWords.size(); ++i) {
        const TranscriptWord &word = in.words[out.shownWords[i]];
        const TextRange bounds = out.wordBoundaries[i];
        std::function<QWidget *(QWidget *)> annotation;
        if (word.unitId) {
            const auto it = in.annotationBuilders.constFind({word.stateIndex, *word.unitId});
            if (it != in.annotationBuilders.constEnd())
                annotation = it.value();
        }
        // A silence pending insertion gets no chip and no entry in silenceWordIndices. Its marker
        // still covers its text, with a zero-size widget unless an annotation supplies one.
        if (word.isSilence && word.isPendingInsert) {
            out.inlineMarkers.push_back({bounds.start, bounds.end - bounds.start,
                                         annotation ? annotation : [](QWidget *parent) {
                                             auto *empty = new QWidget(parent);
                                             empty->resize(0, 0);
                                             return empty;
                                         }});
        } else if (word.isSilence) {
            out.silenceWordIndices.insert(int(i));
            std::function<QWidget *(QWidget *)> builder = annotation;
            std::function<bool(QWidget *)> update;
            // An annotation takes the chip's place, and its marker then carries no updater.
            if (!builder) {
                SilenceChipRequest request;
                request.durationMs = word.silenceDurationMs;
                request.key = bounds.start;
                request.played = in.isPlaying && in.activeStateIndex && *in.activeStateIndex == word.stateIndex;
                if (in.onResizeSilence && !word.isProcessing) {
                    // The callbacks are copied into the lambdas, so the markers do not depend on
                    // the inputs staying alive.
                    const auto resize = in.onResizeSilence;
                    const int index = int(i);
                    request.onResize = [resize, index](int durationMs) { return resize(index, durationMs); };
                }
                const SilenceChipBuilder chip = in.silenceChip;
                builder = [chip, request](QWidget *parent) -> QWidget * {
                    return chip ? chip(request, parent) : new QWidget(parent);
                };
                if (const SilenceChipUpdater chipUpdate = in.silenceChipUpdate)
                    update = [chipUpdate, request](QWidget *built) { return chipUpdate(request, built); };
            }
            out.inlineMarkers.push_back({bounds.start, bounds.end - bounds.start, builder, update});
        } else if (annotation) {
            // Length 0 at the word's end keeps the word's own text visible: a word at 4-9 gets its
            // marker at 9.
            out.inlineMarkers.push_back({bounds.end, 0, annotation});
        }
    }
    return out;
}

} // namespace corvane::ui
