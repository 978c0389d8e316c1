#pragma once

#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/word_highlighted_text.h"
#include "editor_ui/ui_export.h"

#include <QWidget>

namespace corvane::ui {

// One paragraph item's text: works out from the paragraph's words what the
// selectable paragraph needs and hands everything else through unchanged.
struct WordHighlightedTextConfig {
    // Handed through; its word boundaries, played word, locked runs,
    // processing range (when not given), markers, silence indices, word tap,
    // text style and alignment are replaced by the computed ones.
    WordSelectableTextConfig passed{};
    AnnotationBuilders annotationBuilders{};
    std::optional<qint64> activeStateIndex{};
    double lineHeight = 1.8;
    std::function<void(int segmentIndex, int wordIndex)> onSegmentWordTap{};
    // True when the session took the new length.
    std::function<QCoro::Task<bool>(int shownWordIndex, int durationMs)> onResizeSilence{};
    SilenceChipBuilder silenceChip{};
    SilenceChipUpdater silenceChipUpdate{};
};

WordSelectableTextConfig buildWordSelectableTextConfig(const WordHighlightedTextConfig &config);

class CORVANE_UI_EXPORT WordHighlightedText : public QWidget {
    Q_OBJECT
public:
    explicit WordHighlightedText(WordHighlightedTextConfig config, QWidget *parent = nullptr,
                                 KitTime time = KitTime::system());
    void setConfig(WordHighlightedTextConfig config);
    // New words of the same paragraph, taken as a paragraph built anew for
    // them would show them (WordSelectableText::takeNewWords); only when the
    // selectable text can take them.
    void takeNewWords(WordHighlightedTextConfig config);
    const WordHighlightedTextConfig &config() const { return m_config; }
    // Moves the played word. Only a silence chip that starts or stops playing
    // builds the paragraph's markers again; the text is never laid out again.
    void setPlayback(std::optional<qint64> activeStateIndex, bool isPlaying);
    WordSelectableText *selectableText() const { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    WordHighlightedTextConfig m_config;
    WordSelectableText *m_text = nullptr;
};

} // namespace corvane::ui
