#pragma once

// Markdown that comes from outside the application (assistant replies, the
// labels of its questions and suggestions) laid out without reading anything
// it names. Qt's text documents fetch what an image or a style sheet names,
// and when a document's loader returns nothing its image handler opens the
// file itself; a reply naming a local file would read it, and one naming an
// endless device such as /dev/zero would exhaust memory. Here raw HTML is
// dropped, images are removed before the text is laid out, no resource is
// ever loaded, and an image that still reaches the layout draws nothing.

#include "app/app_export.h"

#include <QColor>
#include <QTextDocument>

#include <optional>

class QFont;

namespace corvane {

class CORVANE_APP_EXPORT OutsideTextDocument final : public QTextDocument {
public:
    explicit OutsideTextDocument(QObject *parent = nullptr);
    ~OutsideTextDocument() override;

    // Replaces the content with `markdown` (GitHub-flavoured, without raw
    // HTML and without images); links take `linkColor` and an underline when
    // one is given.
    void setOutsideMarkdown(const QString &markdown, std::optional<QColor> linkColor = std::nullopt);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

// `markdown` as rich text for a QLabel: what OutsideTextDocument keeps of it,
// written as HTML in `font`, naming no image or other resource.
CORVANE_APP_EXPORT QString outsideMarkdownHtml(const QString &markdown, const QFont &font,
                                               std::optional<QColor> linkColor = std::nullopt);

} // namespace corvane
