#pragma once

// A short run of markdown (emphasis, code, links) drawn in a kit text style,
// wrapping at the widget's width. It never loads a resource: images are
// dropped and raw HTML is ignored (see outside_markdown.h).

#include "app/app_export.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace corvane {

class OutsideTextDocument;

class AssistantMarkdownLabel final : public QWidget {
    Q_OBJECT
public:
    using StyleFn = std::function<ui::TextStyle(const ui::AppColorsExt &)>;
    AssistantMarkdownLabel(QString markdown, StyleFn style, QWidget *parent = nullptr);
    ~AssistantMarkdownLabel() override;

    const QString &markdown() const { return m_markdown; }
    // The text as read, without markdown marks.
    QString plainText() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void prepare(double width) const;
    QString m_markdown;
    StyleFn m_style;
    std::unique_ptr<OutsideTextDocument> m_document;
};

} // namespace corvane
