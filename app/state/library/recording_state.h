#pragma once

#include "app/app_export.h"
#include "app/attachments/vesk_api_service.h"
#include "app/models/recording.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// What the podcast library holder shows: the live list, the podcast in the
// detail pane with its hosts, the further selected podcasts, and the import.
struct CORVANE_APP_EXPORT RecordingState {
    bool isLoading = false;
    bool isImportStarting = false;
    QList<Recording> watchedPodcasts;
    std::optional<Recording> selectedPodcast;
    QSet<QString> additionalSelectedPodcastIds;
    // The last upload-session report of the polled import.
    std::optional<UploadSessionInfo> uploadSession;
    QStringList hostContactIds;
    std::optional<QString> error;

    struct Changes {
        std::optional<bool> isLoading{};
        std::optional<bool> isImportStarting{};
        std::optional<QList<Recording>> watchedPodcasts{};
        std::optional<std::optional<Recording>> selectedPodcast{};
        std::optional<QSet<QString>> additionalSelectedPodcastIds{};
        std::optional<std::optional<UploadSessionInfo>> uploadSession{};
        std::optional<QStringList> hostContactIds{};
        std::optional<QString> error{};
        bool clearError = false;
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
