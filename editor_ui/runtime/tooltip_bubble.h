#pragma once

#include "editor_ui/theme/app_theme.h"

#include <QWidget>

namespace corvane::ui {

// The kit's tooltip look: the text on the theme's tooltip decoration with its
// padding. The widget keeps a transparent margin for the shadow and never
// takes pointer input; place it with moveBubbleTo.
class TooltipBubble : public QWidget {
    Q_OBJECT
public:
    explicit TooltipBubble(QString text, QWidget *parent = nullptr, std::optional<QColor> fill = std::nullopt);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    // The decoration's fill in place of the theme's.
    void setFill(std::optional<QColor> fill);
    // The bubble's own box, inside the shadow margin.
    QRect bubbleRect() const;
    QSize bubbleSize() const;
    // Moves the widget so the bubble's top-left lands on `topLeft` (parent coordinates).
    void moveBubbleTo(const QPoint &topLeft);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TooltipTheme theme() const;
    QMargins shadowMargins() const;

    QString m_text;
    std::optional<QColor> m_fill;
};

} // namespace corvane::ui
