/*
 * Lays out the two kinds of transcript row by hand, without a QLayout. A paragraph row places its
 * speaker button, optional badge and time label in placeHeader, and its words below them in
 * resizeEvent; an import row places just its chip. Each row's heightForWidth repeats the
 * arithmetic of its resizeEvent, so the two must change together or the content will no longer fit
 * the height asked for.
 */
#include "editor_ui/transcript/transcript_paragraph_item.h"

#include "editor_ui/theme/app_text_styles.h"

#include <QHash>
#include <QLabel>

#include <algorithm>

namespace corvane::ui {

TranscriptParagraphItem::TranscriptParagraphItem(SpeakerButtonConfig speaker, QString timestamp,
                                                 WordHighlightedTextConfig text, QWidget *parent, KitTime time)
    : QWidget(parent)
{
    // The name is painted as given (it arrives through sync): never markup.
    m_speaker = new SpeakerButton(std::move(speaker), this);
    m_time = new QLabel(timestamp, this);
    m_time->setFont(AppTextStyles::bodyRegularS().font());
    m_text = new WordHighlightedText(std::move(text), this, time);
}

void TranscriptParagraphItem::setSpeaker(SpeakerButtonConfig speaker)
{
    const SpeakerButtonConfig &shown = m_speaker->config();
    // Must be worked out before setConfig, because `speaker` is moved from there.
    const bool sameSize = shown.name == speaker.name && shown.hasContact == speaker.hasContact;
    m_speaker->setConfig(std::move(speaker));
    if (!sameSize) // the header's pieces move only when the button's width may change
        placeHeader();
}

void TranscriptParagraphItem::setTimestamp(const QString &timestamp)
{
    if (m_time->text() == timestamp)
        return;
    m_time->setText(timestamp);
    placeHeader();
}

void TranscriptParagraphItem::setBadge(const std::optional<QString> &contactId, const SpeakerBadgeBuilder &builder)
{
    // A contact whose badge could not be built is not treated as done: a later call with the same
    // contact tries the builder again.
    if (contactId == m_badgeContactId && (m_badge || !contactId))
        return;
    delete m_badge;
    m_badge = nullptr;
    m_badgeContactId = contactId;
    if (contactId && builder) {
        m_badge = builder(this, *contactId);
        if (m_badge) {
            // The row becomes the badge's Qt parent and so deletes it. A widget given a new parent
            // is hidden until it is shown.
            m_badge->setParent(this);
            m_badge->show();
        }
    }
    placeHeader();
    // The badge can change the header's height, so the surrounding layout has to ask for the size
    // again.
    updateGeometry();
}

QSize TranscriptParagraphItem::timeSize() const
{
    struct Known {
        QFont font;
        QHash<QString, QSize> sizes;
    };
    static Known known; // UI thread only
    const QFont font = m_time->font();
    // The sizes hold for one font at a time; a label with another font empties the store before it
    // is used.
    if (font != known.font) {
        known.font = font;
        known.sizes.clear();
    }
    const QString text = m_time->text();
    if (const auto it = known.sizes.constFind(text); it != known.sizes.constEnd())
        return *it;
    const QSize size = m_time->sizeHint();
    known.sizes.insert(text, size);
    return size;
}

int TranscriptParagraphItem::headerHeight() const
{
    const int badge = m_badge ? m_badge->sizeHint().height() : 0;
    return std::max({m_speaker->sizeHint().height(), timeSize().height(), badge});
}

// The button keeps its place in the row (the time follows it after 12 px)
// and only its drawing moves by (-4, -1).
void TranscriptParagraphItem::placeHeader()
{
    const int header = headerHeight();
    const QSize pill = m_speaker->sizeHint();
    // `inset` equals the button's padding, so the button starts at x = 0 and its pill is not cut
    // off at the row's left edge.
    m_speaker->setGeometry(inset - SpeakerButton::padding, (header - pill.height()) / 2 - 1, pill.width(),
                           pill.height());
    int x = inset + pill.width();
    if (m_badge) {
        const QSize badge = m_badge->sizeHint();
        m_badge->setGeometry(x + 4, (header - badge.height()) / 2, badge.width(), badge.height());
        x += 4 + badge.width();
    }
    // With a pill 80 px wide the time starts at inset + 92; a badge 20 px wide moves it to inset +
    // 116 (80 + 4 + 20 + 12). The label takes the full header height, which centres its text
    // vertically.
    m_time->setGeometry(x + 12, 0, timeSize().width(), header);
}

int TranscriptParagraphItem::heightForWidth(int width) const
{
    // A header of 24 px and words of 60 px give 24 + 8 + 60 + 40 = 132. The width is kept from
    // going negative when the row is narrower than the inset.
    return headerHeight() + headerGap + m_text->heightForWidth(std::max(0, width - inset)) + spaceAfter;
}

QSize TranscriptParagraphItem::sizeHint() const
{
    // Before the row has a width, 600 px stands in so that a height can still be worked out.
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

void TranscriptParagraphItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The header is placed again here because the constructor does not place it.
    placeHeader();
    const int header = headerHeight();
    const int words = std::max(0, width() - inset);
    m_text->setGeometry(inset, header + headerGap, words, m_text->heightForWidth(words));
}

TranscriptImportItem::TranscriptImportItem(QWidget *chip, QWidget *parent) : QWidget(parent), m_chip(chip)
{
    setObjectName(QStringLiteral("transcriptImportItem"));
    // A null chip is allowed; a given one becomes this row's child and is deleted with it.
    if (m_chip) {
        m_chip->setParent(this);
        m_chip->show();
    }
}

int TranscriptImportItem::chipHeight(int width) const
{
    if (!m_chip)
        return 0;
    // A plain widget without a layout reports a size hint of -1, which the max below turns into 0.
    const int h = m_chip->hasHeightForWidth() ? m_chip->heightForWidth(width) : m_chip->sizeHint().height();
    return std::max(0, h);
}

int TranscriptImportItem::heightForWidth(int width) const
{
    return chipHeight(std::max(0, width - TranscriptParagraphItem::inset)) + spaceAfter;
}

QSize TranscriptImportItem::sizeHint() const
{
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

void TranscriptImportItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The chip follows the paragraph width through every relayout.
    if (m_chip) {
        // The same clamped width goes into heightForWidth, so the chip gets exactly the height
        // that was reserved for it.
        const int w = std::max(0, width() - TranscriptParagraphItem::inset);
        m_chip->setGeometry(TranscriptParagraphItem::inset, 0, w, chipHeight(w));
    }
}

} // namespace corvane::ui
