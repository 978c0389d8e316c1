/*
 * Supplies the default behaviour of a sync session and a signed-out session that publishes its
 * state through changed().
 */
#include "app/state/sync_session.h"

#include "app/services/sync/session_services.h"

#include <stdexcept>

#include <QMetaObject>
#include <QPointer>

namespace corvane {

QString powerSyncStatusName(PowerSyncStatus status)
{
    switch (status) {
    case PowerSyncStatus::initial: return QStringLiteral("initial");
    case PowerSyncStatus::initializing: return QStringLiteral("initializing");
    case PowerSyncStatus::ready: return QStringLiteral("ready");
    case PowerSyncStatus::connecting: return QStringLiteral("connecting");
    case PowerSyncStatus::connected: return QStringLiteral("connected");
    case PowerSyncStatus::offline: return QStringLiteral("offline");
    case PowerSyncStatus::disconnected: return QStringLiteral("disconnected");
    case PowerSyncStatus::error: return QStringLiteral("error");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

SyncSessionHolder::~SyncSessionHolder() = default;

QCoro::Task<void> SyncSessionHolder::ensureSafeToWipe()
{
    // The local pointer keeps this queue alive during the await, even if an account switch
    // replaces it.
    const std::shared_ptr<PodcastAttachmentQueue> queue = podcastQueue();
    if (queue)
        co_await queue->ensureSafeToWipe();
}

QCoro::Task<void> SyncSessionHolder::disconnectAndClearDatabase()
{
    throw std::runtime_error("This session cannot sign out");
    // Never reached, but it makes this function a coroutine, so the exception is kept in the task
    // and appears when the task is awaited.
    co_return;
}

QCoro::Task<QString> SyncSessionHolder::accessToken()
{
    throw std::runtime_error("No credentials");
    co_return QString();
}

QCoro::Task<void> SyncSessionHolder::refreshSyncStream(QString)
{
    co_return;
}

SignedOutSyncSession::SignedOutSyncSession(QObject *parent) : SyncSessionHolder(parent) {}

void SignedOutSyncSession::emitSnapshot(const SyncSessionSnapshot &next)
{
    // A closed session or an equal snapshot emits nothing.
    if (m_closed || next == m_snapshot)
        return;
    m_snapshot = next;
    emit changed();
}

void SignedOutSyncSession::init()
{
    SyncSessionSnapshot starting;
    starting.status = PowerSyncStatus::initializing;
    emitSnapshot(starting);
    // Queued, so listeners see initializing before ready. With this as context the call is dropped
    // if the session is destroyed first, and after close() emitSnapshot() ignores it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            SyncSessionSnapshot ready;
            ready.status = PowerSyncStatus::ready;
            emitSnapshot(ready);
        },
        Qt::QueuedConnection);
}

} // namespace corvane
