#pragma once

#include "editor_ui/transcript/transcript_side_controls.h"
#include "editor_ui/transcript/word_highlighted_text_view.h"
#include "editor_ui/ui_export.h"

#include <QWidget>

class QLabel;

namespace corvane::ui {

// One paragraph of the transcript: a header with the speaker's button and the
// paragraph's time, 8 px, then the paragraph's words; 40 px follow it. The
// button is drawn 4 px left and 1 px up, so its name lines up with the words.
// Its hovered pill then reaches past the words' left edge: the item starts
// that far left of them (`inset`), so that it holds the whole pill.
class CORVANE_UI_EXPORT TranscriptParagraphItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerGap = 8;
    static constexpr int spaceAfter = 40;
    static constexpr int inset = SpeakerButton::padding;

    TranscriptParagraphItem(SpeakerButtonConfig speaker, QString timestamp,
                            WordHighlightedTextConfig text, QWidget *parent = nullptr, KitTime time = KitTime::system());

    WordSelectableText *selectableText() const { return m_text->selectableText(); }
    WordHighlightedText *highlightedText() const { return m_text; }
    // The header's speaker (the contact linked to it changed).
    void setSpeaker(SpeakerButtonConfig speaker);
    // The header's time (the paragraph moved in the edited recording).
    void setTimestamp(const QString &timestamp);
    SpeakerButton *speakerButton() const { return m_speaker; }
    // The badge after the button, 4 px from it, for the speaker's linked
    // contact (none: no badge); made again only when the contact changes.
    void setBadge(const std::optional<QString> &contactId, const SpeakerBadgeBuilder &builder);
    QWidget *badge() const { return m_badge; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int headerHeight() const;
    // The time label's size hint, the same for the same text and font in
    // every paragraph: worked out once per text, as the label works it out
    // anew each time its text changes (a paragraph moved by an edit before it).
    QSize timeSize() const;
    void placeHeader();
    SpeakerButton *m_speaker = nullptr;
    QWidget *m_badge = nullptr;
    std::optional<QString> m_badgeContactId;
    QLabel *m_time = nullptr;
    WordHighlightedText *m_text = nullptr;
};

// An imported-audio paragraph: no header and no text, only the
// application's chip across the whole paragraph width, with 40 px after it.
// Without a chip the row keeps only that space. It starts as far left of the
// chip as a paragraph starts left of its words.
class TranscriptImportItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int spaceAfter = 40;

    explicit TranscriptImportItem(QWidget *chip, QWidget *parent = nullptr);

    QWidget *chip() const { return m_chip; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int chipHeight(int width) const;
    QWidget *m_chip = nullptr;
};

} // namespace corvane::ui
