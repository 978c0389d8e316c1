#pragma once

#include "app/app_export.h"
#include "app/attachments/vesk_api_service.h"
#include "app/models/recording.h"
#include "app/state/state_fields.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// What the podcast library holder shows: the live list, the podcast in the
// detail pane with its hosts, the further selected podcasts, and the import.
// uploadSession: the last upload-session report of the polled import.
#define CORVANE_RECORDING_STATE_FIELDS(V, N, K, F, X, E)                                                         \
    V(bool, isLoading, false)                                                                                    \
    V(bool, isImportStarting, false)                                                                             \
    V(QList<Recording>, watchedPodcasts, {})                                                                     \
    F(Recording, selectedPodcast)                                                                                \
    V(QSet<QString>, additionalSelectedPodcastIds, {})                                                           \
    F(UploadSessionInfo, uploadSession)                                                                          \
    V(QStringList, hostContactIds, {})                                                                           \
    N(QString, error, clearError)

struct CORVANE_APP_EXPORT RecordingState {
    CORVANE_STATE_MEMBERS(CORVANE_RECORDING_STATE_FIELDS)

    struct Changes {
        CORVANE_STATE_CHANGES(CORVANE_RECORDING_STATE_FIELDS)
    };
    RecordingState copyWith(const Changes &changes) const;

    // `recording` in the detail pane, alone selected.
    static Changes showing(const Recording &recording);
    // Nothing in the detail pane, nothing selected.
    static Changes showingNothing();
    bool isHost(const QString &contactId) const { return hostContactIds.contains(contactId); }

    bool operator==(const RecordingState &) const = default;
};

} // namespace corvane
