#include "app/models/recording.h"

#include "app/models/row_values.h"
#include "app/utils/format.h"

#include <QHashFunctions>

#include <array>
#include <cmath>

namespace corvane {

namespace {

struct StatusInfo {
    RecordingStatus status;
    int code;
    const char *label;
};

constexpr std::array<StatusInfo, 12> kStatuses{{
    {RecordingStatus::pending, 100, "Pending"},
    {RecordingStatus::uploading, 200, "Uploading..."},
    {RecordingStatus::uploadFailed, 201, "Upload failed"},
    {RecordingStatus::transcoding, 300, "Processing audio..."},
    {RecordingStatus::transcodingComplete, 301, "Audio processed"},
    {RecordingStatus::transcodingFailed, 302, "Processing failed"},
    {RecordingStatus::transcribing, 400, "Transcribing..."},
    {RecordingStatus::transcribingComplete, 401, "Transcription complete"},
    {RecordingStatus::transcribingFailed, 402, "Transcription failed"},
    {RecordingStatus::packaging, 500, "Packaging..."},
    {RecordingStatus::ready, 600, "Ready"},
    {RecordingStatus::error, 900, "Error"},
}};

const StatusInfo &info(RecordingStatus status)
{
    return kStatuses[static_cast<size_t>(status)];
}

std::optional<qint64> statusCodeOf(const sync::Row &row)
{
    const auto text = row_values::optionalText(row, "status");
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 code = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(code) : std::nullopt;
}

} // namespace

int recordingStatusCode(RecordingStatus status)
{
    return info(status).code;
}

QString recordingStatusLabel(RecordingStatus status)
{
    return QString::fromUtf8(info(status).label);
}

RecordingStatus recordingStatusFromCode(std::optional<qint64> code)
{
    if (code)
        for (const auto &s : kStatuses)
            if (s.code == *code)
                return s.status;
    return RecordingStatus::pending;
}

bool recordingStatusIsProcessing(RecordingStatus status)
{
    const int code = recordingStatusCode(status);
    switch (status) {
    case RecordingStatus::uploadFailed:
    case RecordingStatus::transcodingFailed:
    case RecordingStatus::transcribingFailed:
    case RecordingStatus::error:
        return false;
    default:
        return code >= 200 && code < 600;
    }
}

Recording Recording::fromRow(const sync::Row &row)
{
    using namespace row_values;
    Recording r;
    r.id = requiredText(row, "id");
    r.title = text(row, "title", QStringLiteral("Untitled"));
    r.ownerId = requiredText(row, "owner_id");
    r.folderId = optionalText(row, "folder_id");
    r.status = recordingStatusFromCode(statusCodeOf(row));
    r.processingError = optionalText(row, "processing_error");
    r.uploadProgress = static_cast<int>(optionalInteger(row, "upload_progress").value_or(0));
    r.summary = optionalText(row, "summary");
    r.transcriptText = optionalText(row, "transcript_text");
    r.transcriptFileId = optionalText(row, "transcript_file_id");
    r.veskprojFileId = optionalText(row, "veskproj_file_id");
    r.workingStateFileId = optionalText(row, "working_state_file_id");
    r.namedStatesFileId = optionalText(row, "named_states_file_id");
    r.arrangementStateFileId = optionalText(row, "arrangement_state_file_id");
    r.detectorStateFileId = optionalText(row, "detector_state_file_id");
    r.aiMetadata = optionalText(row, "ai_metadata");
    r.duration = optionalReal(row, "duration");
    r.deletedAt = optionalText(row, "deleted_at");
    r.createdAt = text(row, "created_at");
    r.lastModified = text(row, "last_modified");
    return r;
}

Recording Recording::copyWith(const Changes &changes) const
{
    Recording out = *this;
    if (changes.status)
        out.status = *changes.status;
    if (changes.summary)
        out.summary = *changes.summary;
    if (changes.title)
        out.title = *changes.title;
    return out;
}

int Recording::durationMinutes() const
{
    if (!duration || !std::isfinite(*duration) || *duration <= 0)
        return 0;
    return static_cast<int>(std::ceil(*duration / 60.0));
}

QDateTime Recording::deletedAtUtc() const
{
    return deletedAt ? parseStoredUtcTime(*deletedAt) : QDateTime();
}

QString Recording::toString() const
{
    return QStringLiteral("Recording(id: %1, title: %2, status: %3, uploadProgress: %4%)")
        .arg(id, title, recordingStatusLabel(status))
        .arg(uploadProgress);
}

namespace {
size_t hashOptional(const std::optional<QString> &v, size_t basis)
{
    return v ? ::qHash(*v, basis) : ::qHash(0, basis);
}
} // namespace

size_t qHash(const Recording &r, size_t basis)
{
    QtPrivate::QHashCombine combine;
    size_t h = basis;
    h = combine(h, r.id);
    h = combine(h, r.title);
    h = combine(h, r.ownerId);
    for (const auto *field : {&r.folderId, &r.processingError, &r.summary, &r.transcriptText, &r.transcriptFileId,
                              &r.veskprojFileId, &r.workingStateFileId, &r.namedStatesFileId,
                              &r.arrangementStateFileId, &r.detectorStateFileId, &r.aiMetadata, &r.deletedAt})
        h = combine(h, hashOptional(*field, 0));
    h = combine(h, recordingStatusCode(r.status));
    h = combine(h, r.uploadProgress);
    h = combine(h, r.duration ? ::qHash(*r.duration) : size_t(0));
    h = combine(h, r.createdAt);
    h = combine(h, r.lastModified);
    return h;
}

} // namespace corvane
