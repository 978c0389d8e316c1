/*
 * Wraps a selectable paragraph in a widget that keeps the caller's configuration and derives the
 * selectable one from it. The stored configuration stays in its underived form, so each rebuild
 * starts from the same kind of input. New configurations and new words always rebuild, while a
 * playback change does so only when a silence chip is involved and otherwise just moves the active
 * word.
 */
#include "editor_ui/transcript/word_highlighted_text_view.h"

#include "editor_ui/selection/paragraph_text_view.h"

#include <QResizeEvent>

namespace corvane::ui {

WordSelectableTextConfig buildWordSelectableTextConfig(const WordHighlightedTextConfig &config)
{
    // Starting from the passed configuration lets every field not overwritten below go through as
    // given.
    WordSelectableTextConfig out = config.passed;
    WordHighlightInputs inputs;
    inputs.words = out.words;
    inputs.activeStateIndex = config.activeStateIndex;
    inputs.isPlaying = out.isPlaying;
    // A range given by the viewer goes in here and comes back unchanged in the result; without
    // one, the computed range is used.
    inputs.processingRange = out.processingRange;
    inputs.annotationBuilders = config.annotationBuilders;
    inputs.onResizeSilence = config.onResizeSilence;
    inputs.silenceChip = config.silenceChip;
    inputs.silenceChipUpdate = config.silenceChipUpdate;
    WordHighlightValues values = computeWordHighlightValues(inputs);

    out.wordBoundaries = values.wordBoundaries;
    out.activeWordIndex = values.activeWordIndex;
    out.lockedRanges = values.lockedRanges;
    out.lockedBoundaries = values.lockedBoundaries;
    out.processingRange = values.processingRange;
    out.inlineMarkers = std::move(values.inlineMarkers);
    out.silenceWordIndices = values.silenceWordIndices;
    const auto tap = config.onSegmentWordTap;
    const int segmentIndex = out.segmentIndex;
    // Copied into the tap handler to turn a shown position back into an index in the full word
    // list. With shown words {0, 2}, a tap on word 1 reports 2.
    const std::vector<int> shown = values.shownWords;
    out.onWordTap = [tap, segmentIndex, shown](int n) {
        if (tap && n >= 0 && n < int(shown.size()))
            tap(segmentIndex, shown[size_t(n)]);
    };
    TextStyle style = AppTextStyles::transcriptM();
    style.height = config.lineHeight;
    out.textStyle = style;
    out.textAlign = Qt::AlignLeft;
    return out;
}

WordHighlightedText::WordHighlightedText(WordHighlightedTextConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config))
{
    m_text = new WordSelectableText(buildWordSelectableTextConfig(m_config), this, time);
}

void WordHighlightedText::setConfig(WordHighlightedTextConfig config)
{
    m_config = std::move(config);
    m_text->setConfig(buildWordSelectableTextConfig(m_config));
    // The height depends on the text, so the layout has to ask for it again.
    updateGeometry();
}

void WordHighlightedText::takeNewWords(WordHighlightedTextConfig config)
{
    m_config = std::move(config);
    m_text->takeNewWords(buildWordSelectableTextConfig(m_config));
    updateGeometry();
}

namespace {

// Whether a silence chip of the paragraph shows as played.
bool playsSilenceChip(const WordHighlightedTextConfig &config)
{
    if (!config.passed.isPlaying || !config.activeStateIndex)
        return false;
    for (const TranscriptWord &word : config.passed.words)
        if (word.isSilence && !word.isPendingDelete && word.stateIndex == *config.activeStateIndex)
            return true;
    return false;
}

} // namespace

void WordHighlightedText::setPlayback(std::optional<qint64> activeStateIndex, bool isPlaying)
{
    if (m_config.activeStateIndex == activeStateIndex && m_config.passed.isPlaying == isPlaying)
        return;
    // Read before the stored state changes, because a chip that stops playing needs redrawing as
    // much as one that starts. Going from a silence to a word rebuilds; going from word to word
    // does not.
    const bool chipBefore = playsSilenceChip(m_config);
    // Stored on both paths, so a later rebuild starts from the current playback state.
    m_config.activeStateIndex = activeStateIndex;
    m_config.passed.isPlaying = isPlaying;
    if (chipBefore || playsSilenceChip(m_config)) {
        m_text->setConfig(buildWordSelectableTextConfig(m_config));
        return;
    }
    // No chip changes its look here, so the markers can stay as they are.
    m_text->setActiveWord(activeShownWordIndex(m_config.passed.words, activeStateIndex), isPlaying);
}

int WordHighlightedText::heightForWidth(int width) const { return m_text->heightForWidth(width); }

QSize WordHighlightedText::sizeHint() const
{
    // Before the first layout the width may be 0, and the height is then worked out for 400.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

void WordHighlightedText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_text->setGeometry(rect());
}

} // namespace corvane::ui
