/*
 * Lays out and paints markdown through one text document that the size queries and the painting
 * share. Each of them calls prepare() first, because the font and text width left in the document
 * belong to whoever used it last.
 */
#include "app/views/editor/assistant/assistant_markdown_label.h"

#include "app/views/common/outside_markdown.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>

#include <cmath>

namespace corvane {

AssistantMarkdownLabel::AssistantMarkdownLabel(QString markdown, StyleFn style, QWidget *parent)
    : QWidget(parent), m_markdown(std::move(markdown)), m_style(std::move(style)),
      m_document(std::make_unique<OutsideTextDocument>())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_document->setDocumentMargin(0);
    m_document->setOutsideMarkdown(m_markdown);
}

// Defined here because the header only forward-declares OutsideTextDocument, and unique_ptr needs
// the complete type to delete it.
AssistantMarkdownLabel::~AssistantMarkdownLabel() = default;

QString AssistantMarkdownLabel::plainText() const { return m_document->toPlainText(); }

void AssistantMarkdownLabel::prepare(double width) const
{
    const ui::TextStyle style = m_style(ui::AppColorsContext::colors(this));
    m_document->setDefaultFont(style.font());
    // A negative text width would switch wrapping off in QTextDocument, so the width is held at 1
    // or more.
    m_document->setTextWidth(std::max(1.0, width));
}

int AssistantMarkdownLabel::heightForWidth(int width) const
{
    prepare(width);
    return int(std::ceil(m_document->size().height()));
}

QSize AssistantMarkdownLabel::sizeHint() const
{
    // A huge width keeps paragraphs on one line, so idealWidth() gives the unwrapped width. The
    // height is then measured at the current width: natural 500 in a 200 px widget gives 500 by
    // the height at 200.
    prepare(1e6);
    const int natural = int(std::ceil(m_document->idealWidth()));
    return {natural, heightForWidth(std::max(width(), 1) > 1 ? width() : natural)};
}

QSize AssistantMarkdownLabel::minimumSizeHint() const { return {0, heightForWidth(std::max(width(), 40))}; }

void AssistantMarkdownLabel::paintEvent(QPaintEvent *)
{
    const ui::TextStyle style = m_style(ui::AppColorsContext::colors(this));
    prepare(width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, style.color.value_or(palette().color(QPalette::Text)));
    context.palette.setColor(QPalette::Link, ui::AppColorsContext::colors(this).brand);
    m_document->documentLayout()->draw(&p, context);
}

} // namespace corvane
