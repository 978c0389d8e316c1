#pragma once

#include "app/app_export.h"
#include "app/models/recording.h"
#include "app/repositories/contact_repository.h"
#include "app/repositories/recording_repository.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// The live queries behind the library: the user's podcasts, the podcast in
// the detail pane, and its hosts. Each delivery goes to its listener; one
// that arrives after its watch was replaced or stopped goes nowhere.
class CORVANE_APP_EXPORT RecordingWatches {
public:
    struct Listeners {
        std::function<void(const QList<Recording> &list)> list;
        // A row that vanished is not delivered: it stays shown as it was.
        std::function<void(const Recording &recording)> selected;
        std::function<void(const QStringList &contactIds)> hosts;
        // The list or the selected podcast's watch failed; `what` says which
        // (a failed host watch is only logged).
        std::function<void(const QString &what, const QString &error)> failed;
    };

    RecordingWatches(std::shared_ptr<sync::SyncDatabase> db, Listeners listeners);
    ~RecordingWatches();

    void watchList(const QString &userId);
    void stopList();
    // The detail pane's podcast and its hosts.
    void watchSelected(const QString &recordingId);
    // Only the hosts (a podcast shown as given, not followed).
    void watchHostsOnly(const QString &recordingId);
    void stopSelected();

private:
    void watchHosts(const QString &recordingId);

    std::shared_ptr<sync::SyncDatabase> m_db;
    RecordingRepository m_recordings;
    RecordingContactRepository m_hosts;
    Listeners m_listeners;
    quint64 m_listGeneration = 0;
    std::unique_ptr<LiveQuery<QList<Recording>>> m_listWatch;
    std::unique_ptr<LiveQuery<std::optional<Recording>>> m_selectedWatch;
    std::optional<QString> m_selectedId;
    std::unique_ptr<LiveQuery<QStringList>> m_hostWatch;
};

} // namespace corvane
