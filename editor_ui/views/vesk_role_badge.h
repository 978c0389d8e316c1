#pragma once

#include "editor_ui/runtime/animation.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QWidget>

#include <functional>

namespace corvane::ui {

// The "Host" / "Guest" pill. With onTap set it is a toggle: hovering shows a
// switch knob and a click asks the owner to flip the role; the owner then
// sets isHost and the badge animates to it.
class VeskRoleBadge : public QWidget {
    Q_OBJECT
public:
    explicit VeskRoleBadge(bool isHost, std::function<void()> onTap = nullptr, QWidget *parent = nullptr,
                           Clock &clock = Clock::system(), TimerFactory &timers = TimerFactory::system());

    bool isHost() const { return m_isHost; }
    void setIsHost(bool isHost);
    void setOnTap(std::function<void()> onTap);
    bool isToggle() const { return bool(m_onTap); }

    double hoverValue() const { return m_hover.curved(Curve::easeInOut); }
    double toggleValue() const { return m_toggle.curved(Curve::easeInOut); }
    // The text shown now ("Host" past the toggle's midpoint).
    QString label() const;
    // The pill's box: as wide as its text and paddings, at the left of the
    // widget (a toggle widens it on hover to make room for the knob).
    QRectF pillRect() const;
    // Where the knob's centre is drawn, or nullopt while it is hidden.
    std::optional<QPointF> knobCenter() const;
    QColor backgroundColor() const;
    QColor textColor() const;
    // Whether the pill casts the guest shadow now.
    bool castsGuestShadow() const;

    QSize sizeHint() const override;

    static constexpr std::chrono::milliseconds kDuration{150};

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    AppColorsExt colors() const;
    QColor hostFg(const AppColorsExt &set) const;
    void updateShadow();
    // Left and right padding of the text inside the pill.
    std::pair<double, double> textPadding() const;

    bool m_isHost;
    std::function<void()> m_onTap;
    AnimationController m_hover;
    AnimationController m_toggle;
};

} // namespace corvane::ui
