#pragma once

#include "app/app_export.h"
#include "platform/sync/sync_types.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace corvane {

// Where a recording is in the processing pipeline; the integer code is what
// the `status` column holds (as text).
enum class RecordingStatus {
    pending,
    uploading,
    uploadFailed,
    transcoding,
    transcodingComplete,
    transcodingFailed,
    transcribing,
    transcribingComplete,
    transcribingFailed,
    packaging,
    ready,
    error,
};

int recordingStatusCode(RecordingStatus status);
CORVANE_APP_EXPORT QString recordingStatusLabel(RecordingStatus status);
// The value with that code; pending for none or an unknown code.
CORVANE_APP_EXPORT RecordingStatus recordingStatusFromCode(std::optional<qint64> code);
// Uploading, transcoding or transcribing (including their "complete" steps)
// or packaging: on its way, neither waiting, failed nor ready.
CORVANE_APP_EXPORT bool recordingStatusIsProcessing(RecordingStatus status);

// One podcast: a row of `recordings`.
struct CORVANE_APP_EXPORT Recording {
    QString id;
    QString title;
    QString ownerId;
    std::optional<QString> folderId;
    RecordingStatus status = RecordingStatus::pending;
    std::optional<QString> processingError;
    int uploadProgress = 0;
    std::optional<QString> summary;
    std::optional<QString> transcriptText; // none in list rows
    std::optional<QString> transcriptFileId;
    std::optional<QString> veskprojFileId;
    std::optional<QString> workingStateFileId;
    std::optional<QString> namedStatesFileId;
    std::optional<QString> arrangementStateFileId;
    std::optional<QString> detectorStateFileId;
    std::optional<QString> aiMetadata; // none in list rows
    std::optional<double> duration;    // seconds
    std::optional<QString> deletedAt;  // SQLite datetime() text; set while in the trash
    QString createdAt;
    QString lastModified;

    // Throws std::invalid_argument when `id` or `owner_id` is missing or not text.
    static Recording fromRow(const sync::Row &row);
    // The same for every row of one result set, with the columns worked out
    // once from its first row instead of looked up by name in every row.
    static QList<Recording> fromRows(const sync::Rows &rows);
    // The rows [from, from + count) of a result read by position (count -1:
    // to the end).
    static QList<Recording> fromRows(const sync::RowTable &rows, qsizetype from = 0, qsizetype count = -1);

    // A copy with the given fields replaced. A none status or title keeps the
    // old value; for the summary, an omitted argument keeps it and an explicit
    // none clears it.
    struct Changes {
        std::optional<RecordingStatus> status{};
        std::optional<std::optional<QString>> summary{};
        std::optional<QString> title{};
    };
    Recording copyWith(const Changes &changes) const;

    // Whole minutes, rounded up; 0 without a positive finite duration.
    int durationMinutes() const;

    // The trash time as a UTC date and time; invalid when not deleted or
    // unreadable. The stored text carries no zone and is always UTC.
    QDateTime deletedAtUtc() const;

    QString toString() const;

    bool operator==(const Recording &) const = default;
};

CORVANE_APP_EXPORT size_t qHash(const Recording &recording, size_t basis = 0);

} // namespace corvane
