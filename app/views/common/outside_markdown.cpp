/*
 * Parses markdown into a QTextDocument that supplies no data for the resources the text names.
 * After parsing, one pass over the fragments restyles links and notes where images are, and a
 * second removes those images. outsideMarkdownHtml() takes the same path and exports the result as
 * HTML.
 */
#include "app/views/common/outside_markdown.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextObjectInterface>

#include <utility>

namespace corvane {

namespace {

// Stands in for Qt's image handler, which loads the named file when the
// document gives it nothing: an image takes no room and draws nothing.
class OutsideImageHandler final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &) override { return {0, 0}; }
    void drawObject(QPainter *, const QRectF &, QTextDocument *, int, const QTextFormat &) override {}
};

} // namespace

OutsideTextDocument::OutsideTextDocument(QObject *parent) : QTextDocument(parent)
{
    // The handler belongs to this layout object, so a replaced layout would need it registered
    // again. The document owns the handler as its parent.
    documentLayout()->registerHandler(QTextFormat::ImageObject, new OutsideImageHandler(this));
}

OutsideTextDocument::~OutsideTextDocument() = default;

// QTextDocument asks here for resources it does not already hold; the empty answer applies to
// every type and address.
QVariant OutsideTextDocument::loadResource(int, const QUrl &) { return {}; }

void OutsideTextDocument::setOutsideMarkdown(const QString &markdown, std::optional<QColor> linkColor)
{
    setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                          | QTextDocument::MarkdownNoHTML));
    QTextCursor cursor(this);
    // Positions are only collected here, as deleting text during the walk would disturb the
    // iterators.
    QList<std::pair<int, int>> images;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                // Neighbouring images with equal formats can share one fragment, so the length is
                // kept too.
                images.append({fragment.position(), fragment.length()});
                continue;
            }
            if (!linkColor || !format.isAnchor())
                continue;
            // The fragment's own format is changed and written back whole, which keeps its link
            // target and its bold or italic.
            format.setForeground(*linkColor);
            format.setFontUnderline(true);
            format.setUnderlineColor(*linkColor);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    // Removed from the back so that earlier positions stay valid: with images at 4 and 10,
    // removing 4 first would move the other to 9.
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

QString outsideMarkdownHtml(const QString &markdown, const QFont &font, std::optional<QColor> linkColor)
{
    OutsideTextDocument document;
    document.setDefaultFont(font);
    document.setOutsideMarkdown(markdown, linkColor);
    return document.toHtml();
}

} // namespace corvane

#include "outside_markdown.moc"
