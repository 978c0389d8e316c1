#include "app/services/preferences/path_reachability.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace corvane {

namespace {

// Carries whichever comes first, the test's answer or the time limit.
class ReachabilityRace : public QObject {
    Q_OBJECT
public:
    void decide(bool reachable)
    {
        if (m_decided)
            return;
        m_decided = true;
        // Queued, so the waiting coroutine resumes (and destroys the timer
        // and the watcher) outside their signal emissions.
        QMetaObject::invokeMethod(this, [this, reachable] { emit decided(reachable); }, Qt::QueuedConnection);
    }

signals:
    void decided(bool reachable);

private:
    bool m_decided = false;
};

} // namespace

PathReachability::PathReachability(TimerFactory &timers, ExistsFn exists, std::chrono::milliseconds limit)
    : m_timers(timers), m_exists(std::move(exists)), m_limit(limit)
{
    if (!m_exists)
        m_exists = [](const QString &path) { return QFileInfo::exists(path); };
}

QCoro::Task<bool> PathReachability::isReachable(QString path)
{
    ReachabilityRace race;
    QFutureWatcher<bool> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &race, [&] {
        // A failing test reaches the caller as "not reachable".
        bool ok = false;
        try {
            ok = watcher.future().result();
        } catch (...) {
            ok = false;
        }
        race.decide(ok);
    });
    auto timer = m_timers.createTimer();
    QObject::connect(timer.get(), &Timer::timeout, &race, [&] { race.decide(false); });
    timer->start(m_limit, true);
    watcher.setFuture(QtConcurrent::run([exists = m_exists, path] { return exists(path); }));
    const bool reachable = co_await qCoro(&race, &ReachabilityRace::decided);
    co_return reachable;
}

PathReachability &PathReachability::shared()
{
    static PathReachability instance(TimerFactory::system());
    return instance;
}

} // namespace corvane

#include "path_reachability.moc"
