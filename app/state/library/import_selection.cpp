/*
 * Lets only the newest import select its podcast, and raises the alarm when the row is late.
 * begin() hands out a token, target() names the awaited recording and starts the timer, and take()
 * ends the import once a list contains it. A missing row is reported after 10 seconds to restart
 * the stream, and 20 seconds later, 30 in all, to release the import.
 */
#include "app/state/library/import_selection.h"

#include "app/services/app_logger.h"
#include "corvane/clock.h"

#include <algorithm>

namespace corvane {

ImportSelection::ImportSelection(TimerFactory &timers, std::function<void(Overdue, QString)> onOverdue)
    : m_onOverdue(std::move(onOverdue)), m_watchdog(timers.createTimer())
{
    QObject::connect(m_watchdog.get(), &Timer::timeout, m_watchdog.get(), [this] { onWatchdog(); });
}

ImportSelection::~ImportSelection() = default;

quint64 ImportSelection::begin(std::function<void()> onFirstVisible)
{
    // The counter only grows, so an old token cannot match again: after a second begin() the
    // current token is 2 and calls with 1 are refused.
    const quint64 token = ++m_counter;
    m_currentToken = token;
    m_pendingId.reset();
    m_onFirstVisible = std::move(onFirstVisible);
    m_watchdog->stop();
    return token;
}

void ImportSelection::target(quint64 token, const QString &recordingId)
{
    if (m_currentToken != token)
        return;
    m_pendingId = recordingId;
    m_watchdog->stop();
    m_restarted = false;
    m_watchdog->start(kWatchdogFirst, true);
}

bool ImportSelection::end(std::optional<quint64> token)
{
    if (token && m_currentToken != token)
        return false;
    m_currentToken.reset();
    m_pendingId.reset();
    m_onFirstVisible = nullptr;
    m_watchdog->stop();
    return true;
}

void ImportSelection::stopWatchdog() { m_watchdog->stop(); }

std::optional<ImportSelection::Arrival> ImportSelection::take(const QList<Recording> &list)
{
    if (!m_pendingId)
        return std::nullopt;
    const QString id = *m_pendingId;
    const auto found = std::find_if(list.begin(), list.end(), [&](const Recording &r) { return r.id == id; });
    if (found == list.end())
        return std::nullopt;
    // The callback is moved out before end(), which clears the member.
    Arrival arrival{*found, std::move(m_onFirstVisible)};
    end();
    return arrival;
}

void ImportSelection::onWatchdog()
{
    if (!m_pendingId)
        return;
    const QString id = *m_pendingId;
    if (!m_restarted) {
        AppLogger::warning(QStringLiteral("Import ") + id + QStringLiteral(" created server-side but not synced down after ")
                           + QString::number(kWatchdogFirst.count()) + QStringLiteral("s — restarting the sync stream"));
        m_restarted = true;
        // Flag and timer are set before the callback runs, so a callback that ends the import also
        // stops this second wait.
        m_watchdog->start(kWatchdogRelease, true);
        m_onOverdue(Overdue::restartStream, id);
        return;
    }
    AppLogger::warning(QStringLiteral("Import ") + id
                       + QStringLiteral(" still not synced down after a stream restart — releasing the import spinner"));
    // The awaited id is kept, so take() still delivers a row that comes later.
    m_onOverdue(Overdue::release, id);
}

} // namespace corvane
