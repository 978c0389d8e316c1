#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvane::ui {

class OverlayEntry;
class TooltipBubble;

struct CollapsedTimelineBarConfig {
    double durationSeconds = 0;
    double positionSeconds = 0;
    // Absent: the bar shows progress only.
    std::function<void(double seconds)> onSeek;
    std::function<void()> onScrubStart;
    std::function<void()> onScrubEnd;
};

// The thin seek bar of a collapsed timeline: a track with the played part,
// a round knob at the playhead, click or drag to seek, and a time tooltip
// over the pointer.
class CollapsedTimelineBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 16;
    static constexpr double knobSize = 12;

    explicit CollapsedTimelineBar(CollapsedTimelineBarConfig config, QWidget *parent = nullptr);
    ~CollapsedTimelineBar() override;

    const CollapsedTimelineBarConfig &config() const { return m_config; }
    void setConfig(CollapsedTimelineBarConfig config);

    // 0 when the bar is 12 px wide or less; the knob's half width at each
    // end keeps the knob's centre under the pointer.
    static double fractionForDx(double dx, double width);
    double fraction() const;
    bool isInteractive() const;
    double secondsForDx(double dx) const;

    bool isTooltipShowing() const;
    QString tooltipText() const;
    // The tooltip's box relative to the bar.
    QRect tooltipRectInBar() const;

    QSize sizeHint() const override { return {200, barHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void seek(double dx);
    void showAt(double x);
    void hideTooltip();
    void endScrub();
    void placeTooltip();

    CollapsedTimelineBarConfig m_config;
    double m_hoverX = 0;
    bool m_hovering = false;
    bool m_pressed = false;
    bool m_dragging = false;
    double m_pressX = 0;
    QPointer<TooltipBubble> m_tooltip;
    QPointer<OverlayEntry> m_tooltipEntry;
};

} // namespace corvane::ui
