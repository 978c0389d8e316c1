#pragma once

#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/runtime/frame_ticker.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace corvane::ui {

enum class ProgressSpinnerSize { xxSmall, xSmall, small, medium, large };

// Box side and stroke width of a spinner size.
double spinnerSide(ProgressSpinnerSize size);
double spinnerStroke(ProgressSpinnerSize size);

// An indeterminate circular spinner: a faint track and a turning arc in
// `color` (the token set's secondary brand colour when absent), with an
// optional view in its centre. It ticks only while shown.
class CORVANE_UI_EXPORT ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    // One full turn of the arc.
    static constexpr std::chrono::milliseconds kPeriod{1333};

    explicit ProgressSpinner(ProgressSpinnerSize size = ProgressSpinnerSize::small,
                             std::optional<QColor> color = std::nullopt, QWidget *child = nullptr,
                             KitTime time = KitTime::system(), QWidget *parent = nullptr);
    ~ProgressSpinner() override;

    ProgressSpinnerSize spinnerSize() const { return m_size; }
    std::optional<QColor> color() const { return m_color; }
    QColor resolvedColor() const;
    void setColor(std::optional<QColor> color);
    QWidget *centerChild() const { return m_child; }
    bool isTicking() const { return m_ticker.isRunning(); }

    // Draws one frame of the spinner at `phase` (0..1 of a period) into `box`.
    static void paintSpinner(QPainter &p, const QRectF &box, double stroke, const QColor &color, double phase);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ProgressSpinnerSize m_size;
    std::optional<QColor> m_color;
    QPointer<QWidget> m_child;
    KitTime m_time;
    FrameTicker m_ticker{[this] { update(); }};
};

} // namespace corvane::ui
