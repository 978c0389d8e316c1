#include "editor_ui/transcript/transcript_paragraph_item.h"

#include "editor_ui/theme/app_text_styles.h"

#include <QLabel>

#include <algorithm>

namespace corvane::ui {

TranscriptParagraphItem::TranscriptParagraphItem(QString speakerName, QColor speakerColor, QString timestamp,
                                                 WordHighlightedTextConfig text, QWidget *parent, KitTime time)
    : QWidget(parent)
{
    m_speaker = new QLabel(this);
    // A person's name as typed (it arrives through sync): never markup.
    m_speaker->setTextFormat(Qt::PlainText);
    m_speaker->setText(speakerName);
    QFont speakerFont = AppTextStyles::bodyMediumS().font();
    m_speaker->setFont(speakerFont);
    QPalette palette = m_speaker->palette();
    palette.setColor(QPalette::WindowText, speakerColor);
    m_speaker->setPalette(palette);
    m_time = new QLabel(timestamp, this);
    m_time->setFont(AppTextStyles::bodyRegularS().font());
    m_text = new WordHighlightedText(std::move(text), this, time);
}

void TranscriptParagraphItem::setSpeaker(const QString &name, const QColor &colour)
{
    m_speaker->setText(name);
    QPalette palette = m_speaker->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_speaker->setPalette(palette);
    const QSize speaker = m_speaker->sizeHint();
    m_speaker->setGeometry(0, 0, speaker.width(), headerHeight());
    m_time->move(speaker.width() + 12, 0);
}

int TranscriptParagraphItem::headerHeight() const
{
    return std::max(m_speaker->sizeHint().height(), m_time->sizeHint().height());
}

int TranscriptParagraphItem::heightForWidth(int width) const
{
    return headerHeight() + headerGap + m_text->heightForWidth(width) + spaceAfter;
}

QSize TranscriptParagraphItem::sizeHint() const
{
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

void TranscriptParagraphItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int header = headerHeight();
    const QSize speaker = m_speaker->sizeHint();
    m_speaker->setGeometry(0, 0, speaker.width(), header);
    m_time->setGeometry(speaker.width() + 12, 0, m_time->sizeHint().width(), header);
    m_text->setGeometry(0, header + headerGap, width(), m_text->heightForWidth(width()));
}

TranscriptImportItem::TranscriptImportItem(QWidget *chip, QWidget *parent) : QWidget(parent), m_chip(chip)
{
    setObjectName(QStringLiteral("transcriptImportItem"));
    if (m_chip) {
        m_chip->setParent(this);
        m_chip->show();
    }
}

int TranscriptImportItem::chipHeight(int width) const
{
    if (!m_chip)
        return 0;
    const int h = m_chip->hasHeightForWidth() ? m_chip->heightForWidth(width) : m_chip->sizeHint().height();
    return std::max(0, h);
}

int TranscriptImportItem::heightForWidth(int width) const { return chipHeight(width) + spaceAfter; }

QSize TranscriptImportItem::sizeHint() const
{
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

void TranscriptImportItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The chip follows the paragraph width through every relayout.
    if (m_chip)
        m_chip->setGeometry(0, 0, width(), chipHeight(width()));
}

} // namespace corvane::ui
