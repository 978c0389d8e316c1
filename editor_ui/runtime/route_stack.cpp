#include "editor_ui/runtime/route_stack.h"

#include "editor_ui/runtime/input_modality.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

namespace corvane::ui {

namespace {

// The soft shadow along the left edge of a sliding page.
class EdgeShadow : public QWidget {
public:
    using QWidget::QWidget;
    static constexpr int kWidth = 16;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(QPointF(0, 0), QPointF(width(), 0));
        g.setColorAt(0.0, QColor(0, 0, 0, 0));
        g.setColorAt(1.0, QColor(0, 0, 0, 40));
        p.fillRect(rect(), g);
    }
};

} // namespace

Route::Route(QString name, QWidget *page) : m_name(std::move(name)), m_page(page) {}

Route::~Route()
{
    m_completion.complete(QVariant());
    if (m_page)
        m_page->deleteLater();
}

QCoro::Task<QVariant> Route::result() { co_return co_await m_completion.wait(); }

RouteView::RouteView(QWidget *parent) : QWidget(parent), m_edgeShadow(new EdgeShadow(this))
{
    m_edgeShadow->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_edgeShadow->hide();
}

void RouteView::setPages(QWidget *below, QWidget *above, double progress)
{
    m_below = below;
    m_above = above;
    m_progress = progress;
    layoutPages();
}

void RouteView::resizeEvent(QResizeEvent *) { layoutPages(); }

void RouteView::setSliding(bool sliding)
{
    if (m_sliding == sliding)
        return;
    m_sliding = sliding;
    if (!sliding)
        emit slideEnded();
}

void RouteView::layoutPages()
{
    const int w = width();
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child != m_edgeShadow && child != m_above && child != m_below)
            child->hide();
    }
    if (m_above && (m_progress >= 1.0 || !m_below)) {
        m_above->setGeometry(rect());
        m_above->show();
        m_above->raise();
        if (m_below)
            m_below->hide();
        m_edgeShadow->hide();
        m_current = m_above;
        return;
    }
    if (!m_above)
        return;
    const double t = m_progress;
    const int aboveX = int(std::lround(w * (1.0 - t)));
    const int belowX = int(std::lround(-w / 3.0 * t));
    m_below->setGeometry(QRect(QPoint(belowX, 0), size()));
    m_below->show();
    m_above->setGeometry(QRect(QPoint(aboveX, 0), size()));
    m_above->show();
    m_edgeShadow->setGeometry(aboveX - EdgeShadow::kWidth, 0, EdgeShadow::kWidth, height());
    m_edgeShadow->show();
    m_below->lower();
    m_edgeShadow->raise();
    m_above->raise();
    m_current = m_above;
}

RouteStack::RouteStack(QObject *parent, Clock &clock, TimerFactory &timers)
    : QObject(parent), m_view(new RouteView), m_transition(clock, timers, kTransitionDuration, this)
{
    m_transition.setValue(1.0);
    connect(&m_transition, &AnimationController::valueChanged, this, [this](double v) {
        if (!m_running || !m_view)
            return;
        // A push runs the incoming page 0 -> 1; a pop runs the leaving one 1 -> 0.
        m_view->setPages(m_slideBelow, m_slideAbove, transformCurve(Curve::fastOutSlowIn, v));
    });
    connect(&m_transition, &AnimationController::statusChanged, this, [this](AnimationStatus s) {
        if (m_running && (s == AnimationStatus::completed || s == AnimationStatus::dismissed))
            settle();
    });
}

RouteStack::~RouteStack()
{
    while (!m_routes.empty()) {
        std::unique_ptr<Route> route = std::move(m_routes.back());
        m_routes.pop_back();
        finish(std::move(route), QVariant());
    }
    delete m_leaving.data();
    delete m_view.data();
}

Route *RouteStack::push(const QString &name, QWidget *page, bool animated)
{
    QWidget *below = top() ? top()->page() : nullptr;
    if (below) {
        QWidget *focused = QApplication::focusWidget();
        top()->m_keysWhenCovered = focused && below->isAncestorOf(focused) ? focused : nullptr;
    }
    auto route = std::make_unique<Route>(name, page);
    route->m_active = true;
    route->m_first = m_routes.empty();
    Route *raw = route.get();
    m_routes.push_back(std::move(route));
    if (page && m_view)
        page->setParent(m_view);
    startTransition(below, page, true, animated && below);
    emit topChanged(raw);
    return raw;
}

QCoro::Task<QVariant> RouteStack::pushForResult(const QString &name, QWidget *page, bool animated)
{
    Route *route = push(name, page, animated);
    co_return co_await route->result();
}

bool RouteStack::pop(const QVariant &result, bool animated)
{
    if (m_routes.size() <= 1)
        return false;
    std::unique_ptr<Route> route = std::move(m_routes.back());
    m_routes.pop_back();
    QWidget *leaving = route->page();
    startTransition(top()->page(), leaving, false, animated);
    emit topChanged(top());
    finish(std::move(route), result);
    return true;
}

void RouteStack::popToFirst(bool animated)
{
    if (m_routes.size() <= 1)
        return;
    QWidget *leaving = top()->page();
    std::vector<std::unique_ptr<Route>> dropped;
    while (m_routes.size() > 1) {
        dropped.push_back(std::move(m_routes.back()));
        m_routes.pop_back();
    }
    startTransition(top()->page(), leaving, false, animated);
    emit topChanged(top());
    for (auto &route : dropped)
        finish(std::move(route), QVariant());
}

Route *RouteStack::top() const { return m_routes.empty() ? nullptr : m_routes.back().get(); }

std::vector<Route *> RouteStack::routes() const
{
    std::vector<Route *> out;
    for (const auto &r : m_routes)
        out.push_back(r.get());
    return out;
}

void RouteStack::startTransition(QWidget *below, QWidget *above, bool pushing, bool animated)
{
    if (!m_view)
        return;
    // A transition still running ends at once.
    if (m_running) {
        m_transition.stop();
        settle();
    }
    if (!pushing)
        m_leaving = above;
    if (!animated) {
        settle();
        return;
    }
    m_slideBelow = below;
    m_slideAbove = above;
    m_view->setPages(below, above, pushing ? 0.0 : 1.0);
    m_transition.setValue(pushing ? 0.0 : 1.0);
    m_running = true;
    m_view->setSliding(true);
    if (pushing)
        m_transition.forward();
    else
        m_transition.reverse();
}

void RouteStack::settle()
{
    m_running = false;
    m_slideBelow = nullptr;
    m_slideAbove = nullptr;
    if (!m_view)
        return;
    Route *t = top();
    // The page on top shows before the leaving one hides, so the keys can go
    // straight over to it.
    if (m_leaving && t && t->page()) {
        t->page()->show();
        handBackKeys(m_leaving);
    }
    m_view->setPages(nullptr, t ? t->page() : nullptr, 1.0);
    if (m_leaving) {
        if (!t || !t->page())
            handBackKeys(m_leaving);
        m_leaving->hide();
        m_leaving->deleteLater();
        m_leaving = nullptr;
    }
    m_view->setSliding(false); // last: a listener may push or pop
}

// Hidden with the keys, the leaving page would pass them along the window's
// tab chain to whatever control comes next, as if Tab had been pressed (with
// a keyboard ring after a click on Back). They go back to the control of the
// page now on top that had them when it was covered, with the ring only when
// the page was left from the keyboard; failing that, to nothing.
void RouteStack::handBackKeys(QWidget *leaving)
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused || (focused != leaving && !leaving->isAncestorOf(focused)))
        return;
    Route *t = top();
    QWidget *page = t ? t->page() : nullptr;
    QWidget *target = t ? t->m_keysWhenCovered.data() : nullptr;
    if (target && page && page->isAncestorOf(target) && target->isVisible() && target->isEnabled()) {
        target->setFocus(InputModality::keyboard() ? Qt::OtherFocusReason : Qt::PopupFocusReason);
        return;
    }
    focused->clearFocus();
}

void RouteStack::finish(std::unique_ptr<Route> route, const QVariant &result)
{
    route->m_active = false;
    // The page of a route popped with a slide stays until the slide ends;
    // pages of routes dropped from the middle go now.
    if (route->m_page == m_leaving)
        route->m_page = nullptr;
    emit route->popped(result);
    route->m_completion.complete(result);
    route.release()->deleteLater();
}

} // namespace corvane::ui
