/*
 * Runs the live queries for the list, the selected podcast and its hosts, and hands their
 * deliveries to the listeners. Late deliveries are told apart by a generation number for the list
 * and by the id for the selected podcast. The host watch goes with the selection: watchSelected
 * and watchHostsOnly both start it, and stopSelected ends it.
 */
#include "app/state/library/recording_watches.h"

#include "app/repositories/live_query.h"
#include "app/services/app_logger.h"

namespace corvane {

RecordingWatches::RecordingWatches(std::shared_ptr<sync::SyncDatabase> db, Listeners listeners)
    : m_db(std::move(db)), m_recordings(*m_db), m_hosts(*m_db), m_listeners(std::move(listeners))
{
}

RecordingWatches::~RecordingWatches() = default;

void RecordingWatches::watchList(const QString &userId)
{
    // Each list watch captures its own number: once a second watch has raised the counter to 2, a
    // delivery carrying 1 is dropped.
    const quint64 generation = ++m_listGeneration;
    m_listWatch = m_recordings.watchAll(userId);
    m_listWatch->listen(
        [this, generation](const QList<Recording> &list) {
            if (generation == m_listGeneration)
                m_listeners.list(list);
        },
        [this](const QString &error) { m_listeners.failed(QStringLiteral("Failed to watch recordings"), error); });
}

void RecordingWatches::stopList()
{
    ++m_listGeneration;
    m_listWatch.reset();
}

void RecordingWatches::watchSelected(const QString &recordingId)
{
    m_selectedWatch.reset();
    // Set before listening, because the callback compares against it and would drop a delivery
    // that came first.
    m_selectedId = recordingId;
    watchHosts(recordingId);
    m_selectedWatch = m_recordings.watchById(recordingId);
    m_selectedWatch->listen(
        [this, recordingId](const std::optional<Recording> &record) {
            if (m_selectedId == recordingId && record)
                m_listeners.selected(*record);
        },
        [this, recordingId](const QString &error) {
            m_listeners.failed(QStringLiteral("Failed to watch recording ") + recordingId, error);
        });
}

void RecordingWatches::watchHostsOnly(const QString &recordingId)
{
    m_selectedWatch.reset();
    // With no id stored, a late delivery of the former selected podcast matches nothing.
    m_selectedId.reset();
    watchHosts(recordingId);
}

void RecordingWatches::stopSelected()
{
    m_selectedWatch.reset();
    m_hostWatch.reset();
    m_selectedId.reset();
}

void RecordingWatches::watchHosts(const QString &recordingId)
{
    m_hostWatch = m_hosts.watchHostIds(recordingId);
    m_hostWatch->listen([this](const QStringList &ids) { m_listeners.hosts(ids); },
                        [](const QString &error) { AppLogger::error(QStringLiteral("Failed to watch hosts"), error); });
}

} // namespace corvane
