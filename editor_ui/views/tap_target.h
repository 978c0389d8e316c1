#pragma once

#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_support.h"

#include <QWidget>

#include <functional>

namespace corvane::ui {

// A small painted control that runs a callback when tapped or, with keyboard
// focus, on Space and Return; it announces itself as a button.
class TapTarget : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter &, const QRectF &, const AppColorsExt &, bool hovered)>;
    TapTarget(QSize size, Painter paint, std::function<void()> onTap, QString label = {}, QWidget *parent = nullptr);

    void setOnTap(std::function<void()> onTap);
    void setLabel(QString label) { m_label = std::move(label); }
    void tap();

    QSize sizeHint() const override { return m_size; }
    QString accessibleButtonLabel() const override { return m_label; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { tap(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QSize m_size;
    Painter m_paint;
    std::function<void()> m_onTap;
    QString m_label;
    bool m_hovered = false;
};

} // namespace corvane::ui
