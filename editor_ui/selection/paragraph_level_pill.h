#pragma once

#include <QRectF>
#include <QWidget>

namespace corvane::ui {

// The small label that names a pending edit's level tag while the pointer is
// over the edit. It never takes the pointer.
class ParagraphLevelPill : public QWidget {
    Q_OBJECT
public:
    explicit ParagraphLevelPill(QString label, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    void setLabel(QString label);
    QSize sizeHint() const override;

    static constexpr double lift = 26; // above the edit's first line
    // Top-left of the pill for an edit's rectangle: at its left, `lift` px
    // above its top, never above the paragraph's top.
    static QPointF placement(const QRectF &editRect);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
};

} // namespace corvane::ui
