#pragma once

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace corvane {

namespace ui {
class AnimatedValue;
class HoverTooltip;
class OverlayEntry;
} // namespace ui

// The small round "Share feedback" button: the brand colour (its hover
// colour while the pointer is over it, blended over 120 ms) with a thumbs-up.
class CORVANE_APP_EXPORT BetaFeedbackFab : public QWidget, public ui::AccessibleButtonNode {
    Q_OBJECT
public:
    static constexpr int side = 32;
    // The glyph it draws.
    static inline const QString icon = QStringLiteral("assets/icons/icon_thumbs_up.svg");
    static constexpr std::chrono::milliseconds hoverFade{120};

    explicit BetaFeedbackFab(std::function<void()> onPressed, QWidget *parent = nullptr,
                             ui::KitTime time = ui::KitTime::system());
    ~BetaFeedbackFab() override;

    bool isHovered() const { return m_hovered; }
    QColor currentFill() const;
    ui::HoverTooltip *tooltip() const { return m_tooltip; }

    QString accessibleButtonLabel() const override { return QStringLiteral("Share feedback"); }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { press(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void press();
    void setHovered(bool hovered);

    std::function<void()> m_onPressed;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
    std::unique_ptr<ui::AnimatedValue> m_hover;
    ui::HoverTooltip *m_tooltip;
};

// Shows its child and, while enabled, puts the feedback button into the
// window's overlay, 12 px from the right and 20 px from the bottom, above
// every page. Removing the overlay (or disabling it) removes the button.
class CORVANE_APP_EXPORT BetaFeedbackFabOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int rightInset = 12;
    static constexpr int bottomInset = 20;

    BetaFeedbackFabOverlay(QWidget *child, std::function<void()> onPressed, bool enabled = true,
                           QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~BetaFeedbackFabOverlay() override;

    void setEnabledOverlay(bool enabled);
    // The button while it is in the overlay.
    BetaFeedbackFab *fab() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncOverlay();
    void insertOverlay();
    void removeOverlay();
    void place();

    std::function<void()> m_onPressed;
    bool m_enabled;
    ui::KitTime m_time;
    QPointer<ui::OverlayEntry> m_entry;
    QPointer<QWidget> m_window;
};

} // namespace corvane
