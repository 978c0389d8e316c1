#pragma once

#include "app/app_export.h"
#include "app/models/recording.h"
#include "app/repositories/live_query.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane::sync {
class SqlContext;
class SyncDatabase;
} // namespace corvane::sync

namespace corvane {

// Reads and writes of `recordings`. Every write is queued for upload by the
// sync client; failures are logged and passed on.
class CORVANE_APP_EXPORT RecordingRepository {
public:
    static constexpr std::chrono::milliseconds listThrottle{250};
    // Recording ids per statement of the speaker-marker search, and the most
    // parameters one statement binds.
    static constexpr int markerIdChunk = 300;
    static constexpr int markerParameterLimit = 900;

    explicit RecordingRepository(sync::SyncDatabase &db) : m_db(db) {}

    // The owner's podcasts (trash excluded), newest first, without transcript
    // text and analysis metadata.
    std::unique_ptr<LiveQuery<QList<Recording>>> watchAll(const QString &ownerId) const;
    // The owner's podcasts in the trash, most recently deleted first.
    std::unique_ptr<LiveQuery<QList<Recording>>> watchTrash(const QString &ownerId) const;
    QCoro::Task<std::optional<Recording>> getById(QString id) const;
    std::unique_ptr<LiveQuery<std::optional<Recording>>> watchById(const QString &id) const;

    QCoro::Task<void> update(Recording recording);
    QCoro::Task<void> updateFolder(QString recordingId, std::optional<QString> folderId);
    QCoro::Task<void> updateUploadProgress(QString recordingId, int percent);
    QCoro::Task<void> softDelete(QString recordingId);
    QCoro::Task<void> restore(QString recordingId);
    QCoro::Task<void> resetProjectFiles(QString recordingId);

    struct ProjectFileIds {
        std::optional<QString> veskprojFileId{};
        std::optional<QString> workingStateFileId{};
        std::optional<QString> namedStatesFileId{};
        std::optional<QString> detectorStateFileId{};
    };
    // Sets the given ids inside the caller's write transaction; nothing when
    // none is given.
    void updateProjectFileIds(sync::SqlContext &tx, const QString &recordingId, const ProjectFileIds &ids);

    // Ids of the owner's podcasts outside the trash whose transcript holds a
    // marker of any of the speakers.
    QCoro::Task<QSet<QString>> getIdsWithSpeakerMarkers(QString ownerId, QStringList speakerIds) const;
    // Which of the speakers occur in which of the given podcasts.
    QCoro::Task<QHash<QString, QSet<QString>>> getSpeakerMarkersByRecording(QStringList recordingIds,
                                                                            QStringList speakerIds) const;

    // How getSpeakerMarkersByRecording splits its work: per statement, the
    // number of recording ids and of speakers it binds.
    struct MarkerStatement {
        int recordingIds = 0;
        int speakers = 0;
        bool operator==(const MarkerStatement &) const = default;
    };
    static QList<MarkerStatement> planSpeakerMarkerStatements(int recordingIds, int speakers);

    // The LIKE pattern that finds a speaker's marker "[id]" (ESCAPE '\').
    static QString speakerMarkerPattern(const QString &speakerId);

private:
    // The owner's podcasts in the list projection, throttled, with a fixed
    // condition and order.
    std::unique_ptr<LiveQuery<QList<Recording>>> watchList(const QString &ownerId, const QString &condition) const;

    sync::SyncDatabase &m_db;
};

} // namespace corvane
