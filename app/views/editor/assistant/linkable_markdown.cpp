/*
 * Shows markdown in a label as ready-made HTML and sends activated links through its own check.
 * setMarkdown() keeps the source, because the HTML is made with the current link colour and
 * render() must produce it again when the theme changes. Links arrive in open(), which drops
 * unusable ones and passes the rest to ExternalLinks.
 */
#include "app/views/editor/assistant/linkable_markdown.h"

#include "app/services/app_logger.h"
#include "app/views/common/external_links.h"
#include "app/views/common/outside_markdown.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QUrl>

namespace corvane {

LinkableMarkdown::LinkableMarkdown(QWidget *parent) : QLabel(parent)
{
    // The reply is laid out here, without images, and handed over as rich
    // text that names no resource: the label's own markdown reader would load
    // what an image names.
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    // With this off, QLabel emits linkActivated instead of opening the link itself, so a click has
    // to pass through open().
    setOpenExternalLinks(false);
    setFont(ui::AppTextStyles::bodyRegularS().font());
    setSelectable(false);
    connect(this, &QLabel::linkActivated, this, [](const QString &link) { open(link); });
    syncColours();
}

void LinkableMarkdown::setMarkdown(const QString &markdown)
{
    if (markdown == m_markdown)
        return;
    m_markdown = markdown;
    render();
}

void LinkableMarkdown::render()
{
    setText(m_markdown.isEmpty() ? QString()
                                 : outsideMarkdownHtml(m_markdown, font(), palette().color(QPalette::Link)));
}

void LinkableMarkdown::setSelectable(bool selectable)
{
    // The link flags are set in both modes, so links still work by mouse and keyboard when the
    // text cannot be selected.
    Qt::TextInteractionFlags flags = Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    if (selectable)
        flags |= Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    setTextInteractionFlags(flags);
}

void LinkableMarkdown::open(const QString &link)
{
    if (link.trimmed().isEmpty())
        return;
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    // A relative link such as "docs/page" has no scheme and is dropped without a log entry.
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    QString error;
    try {
        switch (ExternalLinks::openOutsideLink(url)) {
        case ExternalLinks::OutsideLinkOutcome::opened:
        // A refusal counts as settled, just like success; only a failed attempt or an exception
        // reaches the warning below.
        case ExternalLinks::OutsideLinkOutcome::refused:
            return;
        case ExternalLinks::OutsideLinkOutcome::failed:
            error = QStringLiteral("the browser could not open it");
            break;
        }
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    AppLogger::warning(QStringLiteral("AssistantMessageBubble - failed to open ") + link + QStringLiteral(": ") + error);
}

bool LinkableMarkdown::event(QEvent *event)
{
    // Polish catches the colours in force before the label is first shown, and the theme event
    // catches later switches.
    if (event->type() == ui::ThemeChangeEvent::type() || event->type() == QEvent::Polish)
        syncColours();
    return QLabel::event(event);
}

void LinkableMarkdown::syncColours()
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, set.textPrimary);
    palette.setColor(QPalette::Text, set.textPrimary);
    palette.setColor(QPalette::Link, set.brandPrimary());
    palette.setColor(QPalette::LinkVisited, set.brandPrimary());
    // Unchanged colours end here, which spares a new layout of the text on events that alter
    // nothing.
    if (palette == this->palette())
        return;
    // Must come before render(), which reads the link colour back from the label's palette.
    setPalette(palette);
    render();
}

} // namespace corvane
