#pragma once

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/completion.h"
#include "editor_ui/ui_export.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <vector>

namespace corvane::ui {

// One page of a navigator. Its result is delivered once, when it is popped
// (an empty QVariant when popped without one or dropped by popToFirst).
class Route : public QObject {
    Q_OBJECT
public:
    Route(QString name, QWidget *page);
    ~Route() override;

    const QString &name() const { return m_name; }
    QWidget *page() const { return m_page; }
    bool isActive() const { return m_active; }
    bool isFirst() const { return m_first; }

    // Waits until the route is popped and yields its result.
    QCoro::Task<QVariant> result();

signals:
    void popped(const QVariant &result);

private:
    friend class RouteStack;
    QString m_name;
    QPointer<QWidget> m_page;
    bool m_active = false;
    bool m_first = false;
    Completion m_completion;
    // The control of this page that had the keys when a page covered it.
    QPointer<QWidget> m_keysWhenCovered;
};

// The widget a navigator shows its pages in. While a page transition runs,
// the incoming page slides in from the right edge over the full width with a
// shadow at its edge while the page beneath moves a third of its width to
// the left; otherwise only the top page is shown, filling the view.
class RouteView : public QWidget {
    Q_OBJECT
public:
    explicit RouteView(QWidget *parent = nullptr);
    QWidget *currentPage() const { return m_current; }
    // Transition progress: 1 when the top page stands alone.
    double progress() const { return m_progress; }
    // A page slides in or out; slideEnded() follows once it stands.
    bool isSliding() const { return m_sliding; }

signals:
    void slideEnded();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class RouteStack;
    void setPages(QWidget *below, QWidget *above, double progress);
    void layoutPages();

    QPointer<QWidget> m_current;
    QPointer<QWidget> m_below;
    QPointer<QWidget> m_above;
    void setSliding(bool sliding);

    QWidget *m_edgeShadow;
    double m_progress = 1.0;
    bool m_sliding = false;
};

// A navigator: a stack of routes whose top page is shown in view(). The stack
// owns its routes and their pages. Page changes slide with the desktop page
// transition (300 ms, standard easing) on the injected clock; pass
// animated = false to switch at once.
class CORVANE_UI_EXPORT RouteStack : public QObject {
    Q_OBJECT
public:
    explicit RouteStack(QObject *parent = nullptr, Clock &clock = Clock::system(),
                        TimerFactory &timers = TimerFactory::system());
    ~RouteStack() override;

    RouteView *view() const { return m_view; }

    // Pushes a page and returns its route (owned by the stack).
    Route *push(const QString &name, QWidget *page, bool animated = true);
    // Pushes and waits for the result the route is popped with.
    QCoro::Task<QVariant> pushForResult(const QString &name, QWidget *page, bool animated = true);
    // Pops the top route with `result`, which its awaiter gets at once. The
    // first route is never popped: returns false when only it (or nothing) is left.
    bool pop(const QVariant &result = {}, bool animated = true);
    // Pops every route above the first.
    void popToFirst(bool animated = true);

    Route *top() const;
    int depth() const { return int(m_routes.size()); }
    std::vector<Route *> routes() const;
    bool isTransitioning() const { return m_running; }

    static constexpr std::chrono::milliseconds kTransitionDuration{300};

signals:
    // After every change of the top route.
    void topChanged(corvane::ui::Route *top);

private:
    void finish(std::unique_ptr<Route> route, const QVariant &result);
    void startTransition(QWidget *below, QWidget *above, bool pushing, bool animated);
    void settle();
    void handBackKeys(QWidget *leaving);

    QPointer<RouteView> m_view;
    std::vector<std::unique_ptr<Route>> m_routes;
    AnimationController m_transition;
    bool m_running = false;
    QPointer<QWidget> m_slideBelow;
    QPointer<QWidget> m_slideAbove;
    QPointer<QWidget> m_leaving; // a popped page kept until its slide-out ends
};

} // namespace corvane::ui
