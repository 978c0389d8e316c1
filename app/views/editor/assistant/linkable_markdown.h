#pragma once

// Markdown text of an assistant reply (GitHub-flavoured, sized to its
// content) whose links open in the browser, and only when they are https or
// mailto addresses. Images in the text are dropped and nothing it names is
// loaded (see outside_markdown.h).

#include "app/app_export.h"
#include <QLabel>

namespace corvane {

class LinkableMarkdown final : public QLabel {
    Q_OBJECT
public:
    explicit LinkableMarkdown(QWidget *parent = nullptr);

    void setMarkdown(const QString &markdown);
    const QString &markdown() const { return m_markdown; }
    void setSelectable(bool selectable);

    // What a tapped link does: nothing for an empty, unparsable or scheme-less
    // address; otherwise it goes to the browser through the outside-link
    // check, and a failure is logged.
    CORVANE_APP_EXPORT static void open(const QString &link);

protected:
    bool event(QEvent *event) override;

private:
    void syncColours();
    void render();
    QString m_markdown;
};

} // namespace corvane
