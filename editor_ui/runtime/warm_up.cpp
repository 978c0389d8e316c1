/*
 * Works through a list of callbacks by queued calls to itself: step() runs one callback, then
 * next() posts the following call, so events already waiting are handled in between.
 */
#include "editor_ui/runtime/warm_up.h"

#include <QCoreApplication>
#include <QObject>

namespace corvane::ui {

namespace {

class WarmUpInTurns final : public QObject {
public:
    WarmUpInTurns(std::vector<std::function<void()>> steps, QObject *parent) : QObject(parent), m_steps(std::move(steps))
    {
        next();
    }

private:
    void next()
    {
        // With the helper as context object, a call still queued when the helper is destroyed is
        // dropped.
        QMetaObject::invokeMethod(this, [this] { step(); }, Qt::QueuedConnection);
    }

    void step()
    {
        if (m_at == m_steps.size()) {
            deleteLater();
            return;
        }
        m_steps[m_at++]();
        next();
    }

    std::vector<std::function<void()>> m_steps;
    std::size_t m_at = 0;
};

} // namespace

void warmUpInTurns(std::vector<std::function<void()>> steps)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        new WarmUpInTurns(std::move(steps), app); // deletes itself when done, else goes with the application
}

} // namespace corvane::ui
