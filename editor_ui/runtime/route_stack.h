#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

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
    bool m_done = false;
    QVariant m_result;
};

// A navigator: a stack of routes whose top page is shown in view(). The stack
// owns its routes and their pages.
class RouteStack : public QObject {
    Q_OBJECT
public:
    explicit RouteStack(QObject *parent = nullptr);
    ~RouteStack() override;

    // The widget that shows the top route's page.
    QStackedWidget *view() const { return m_view; }

    // Pushes a page and returns its route (owned by the stack).
    Route *push(const QString &name, QWidget *page);
    // Pushes and waits for the result the route is popped with.
    QCoro::Task<QVariant> pushForResult(const QString &name, QWidget *page);
    // Pops the top route with `result`. The first route is never popped:
    // returns false when only it (or nothing) is left.
    bool pop(const QVariant &result = {});
    // Pops every route above the first.
    void popToFirst();

    Route *top() const;
    int depth() const { return int(m_routes.size()); }
    std::vector<Route *> routes() const;

signals:
    // After every change of the top route.
    void topChanged(corvane::ui::Route *top);

private:
    void showTop();
    void finish(std::unique_ptr<Route> route, const QVariant &result);

    QPointer<QStackedWidget> m_view;
    std::vector<std::unique_ptr<Route>> m_routes;
};

} // namespace corvane::ui
