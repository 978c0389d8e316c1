#include "editor_ui/runtime/route_stack.h"

#include <QCoroSignal>

namespace corvane::ui {

Route::Route(QString name, QWidget *page) : m_name(std::move(name)), m_page(page) {}

Route::~Route()
{
    if (m_page)
        m_page->deleteLater();
}

QCoro::Task<QVariant> Route::result()
{
    if (m_done)
        co_return m_result;
    QPointer<Route> self(this);
    const auto value = co_await qCoro(this, &Route::popped);
    Q_UNUSED(self);
    co_return value;
}

RouteStack::RouteStack(QObject *parent) : QObject(parent), m_view(new QStackedWidget) {}

RouteStack::~RouteStack()
{
    // Pages belong to the view; the routes let go of them first.
    while (!m_routes.empty()) {
        std::unique_ptr<Route> route = std::move(m_routes.back());
        m_routes.pop_back();
        finish(std::move(route), QVariant());
    }
    delete m_view.data();
}

Route *RouteStack::push(const QString &name, QWidget *page)
{
    auto route = std::make_unique<Route>(name, page);
    route->m_active = true;
    route->m_first = m_routes.empty();
    Route *raw = route.get();
    m_routes.push_back(std::move(route));
    if (page && m_view)
        m_view->addWidget(page);
    showTop();
    return raw;
}

QCoro::Task<QVariant> RouteStack::pushForResult(const QString &name, QWidget *page)
{
    Route *route = push(name, page);
    co_return co_await route->result();
}

bool RouteStack::pop(const QVariant &result)
{
    if (m_routes.size() <= 1)
        return false;
    std::unique_ptr<Route> route = std::move(m_routes.back());
    m_routes.pop_back();
    showTop();
    finish(std::move(route), result);
    return true;
}

void RouteStack::popToFirst()
{
    if (m_routes.size() <= 1)
        return;
    std::vector<std::unique_ptr<Route>> dropped;
    while (m_routes.size() > 1) {
        dropped.push_back(std::move(m_routes.back()));
        m_routes.pop_back();
    }
    showTop();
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

void RouteStack::showTop()
{
    Route *t = top();
    if (m_view && t && t->page())
        m_view->setCurrentWidget(t->page());
    emit topChanged(t);
}

void RouteStack::finish(std::unique_ptr<Route> route, const QVariant &result)
{
    route->m_active = false;
    route->m_done = true;
    route->m_result = result;
    if (route->m_page && m_view)
        m_view->removeWidget(route->m_page);
    emit route->popped(result);
    // Awaiters resume from the signal; the route object goes once they ran.
    route.release()->deleteLater();
}

} // namespace corvane::ui
