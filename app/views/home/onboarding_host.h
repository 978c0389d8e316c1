#pragma once

// The guided tour's host: it sits around the signed-in screens, collects the
// views they mark as step anchors, measures them while the tour runs and
// shows one coach mark at a time above every page.

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace corvane {

class OnboardingAnchorRegistry;
class OnboardingCubit;
struct OnboardingStepDef;

namespace ui {
class CoachMarkPopover;
class OverlayEntry;
class RouteStack;
} // namespace ui

// The dimmed screen with a rounded hole around the anchor. A click anywhere
// on it, the hole included, runs the tap action; views placed on it (the
// bubble) take their own clicks.
class CORVANE_APP_EXPORT OnboardingSpotlight : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingSpotlight(std::function<void()> onTap, QWidget *parent = nullptr);
    // The anchor in this widget's coordinates.
    void setAnchor(const QRect &anchor);
    // The hole that is left undimmed.
    QRect hole() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onTap;
    QRect m_anchor;
};

class CORVANE_APP_EXPORT OnboardingHost : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval{300};

    // `navigator` is the root navigator: anchors on a page under its top page
    // are not on screen. A disabled host never runs the tour.
    OnboardingHost(OnboardingCubit &cubit, QWidget *child, bool enabled, ui::RouteStack *navigator,
                   ui::KitTime time, QWidget *parent = nullptr);
    ~OnboardingHost() override;

    OnboardingAnchorRegistry &registry() const { return *m_registry; }
    bool isPolling() const { return bool(m_poll); }
    // The active anchor in overlay coordinates while a step shows.
    std::optional<QRect> activeRect() const { return m_rect; }
    // The tour's layer in the overlay, while a step shows.
    QWidget *tourLayer() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *wrapTarget(const QString &stepId, QWidget *child);
    bool tabThroughBubble(QObject *watched, QKeyEvent *key);
    // Whether `focus` is inside an overlay entry stacked above the tour's.
    bool focusAboveTour(const QWidget *focus) const;
    void scheduleMeasure();
    void measure();
    void syncPoll(bool on);
    void insertEntry();
    // The keys go to the bubble while a step shows; they go back when it goes.
    void takeKeys();
    void removeEntry();
    void buildTour();
    void advance();

    OnboardingCubit &m_cubit;
    bool m_enabled;
    ui::KitTime m_time;
    std::unique_ptr<OnboardingAnchorRegistry> m_registry;
    QPointer<ui::OverlayEntry> m_entry;
    bool m_keysTaken = false;
    QPointer<QWidget> m_focusBefore; // where the keys were when the tour's layer came up
    std::unique_ptr<Timer> m_poll;
    bool m_measureScheduled = false;
    std::optional<QRect> m_rect;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace corvane
