/*
 * Turns one audio or video file into an uploaded podcast: it checks the file, extracts a video's
 * sound into a WAV, uploads it, keeps a staged local copy and then asks the podcast queue to
 * import it. Tools, hooks and shared state are passed into the coroutines by value, so a run can
 * go on after the object that started it is gone; holderAlive() is asked again after waits, before
 * the hooks are called. Refusals and standard exceptions come back in the Outcome, where the
 * recording id may stand beside a failure. Upload percentages pass through a throttle into the
 * database, and a separate watch writes the final one once the podcast's row is present.
 */
#include "app/state/library/recording_import.h"

#include "app/attachments/vesk_api_service.h"
#include "app/repositories/live_query.h"
#include "app/repositories/recording_repository.h"
#include "app/services/app_logger.h"
#include "app/services/media/empty_audio_probe.h"
#include "app/services/performance_service.h"
#include "app/services/sync/session_services.h"
#include "corvane/clock.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace corvane {

namespace {

const QString kVideoHasNoAudio = QStringLiteral("That video has no audio");
const QString kVideoHasNoAudioDetail =
    QStringLiteral("Choose a video with an audible audio track, or import the audio file directly.");
const QString kFileCannotBeRead = QStringLiteral("That file can't be read");

// Why the file cannot be opened for reading; none when it can. Checked before
// the server is asked for a new podcast: a file the upload cannot read would
// leave a podcast behind that waits for bytes that never come.
std::optional<QString> unreadableImport(const QString &path)
{
    // Opening is the test itself, so missing files and denied permissions are both caught; the
    // destructor closes the file again.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.errorString();
}

QString unreadableImportDetail(const QString &fileName)
{
    return u'"' + fileName
        + QStringLiteral("\" could not be opened. Check that you are allowed to read it, then import it again.");
}

// Issued without waiting; its failure is a warning.
QCoro::Task<void> writeUploadProgress(std::shared_ptr<sync::SyncDatabase> db, QString recordingId, int percent)
{
    // Callers drop the task, so nobody would see an exception from here. The by-value parameters
    // keep the database and the id alive until the write ends.
    try {
        RecordingRepository recordings(*db);
        auto pending = recordings.updateUploadProgress(recordingId, percent);
        co_await std::move(pending);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to persist upload progress for ") + recordingId
                           + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// Staging never fails the import: its failure is a warning.
QCoro::Task<void> stageImportLogged(std::shared_ptr<PodcastAttachmentQueue> queue, QString recordingId, QString file,
                                    QString extension)
{
    try {
        auto pending = queue->stageImport(recordingId, file, extension);
        co_await std::move(pending);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to stage uploaded source file for recording ") + recordingId
                           + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// Owns the task in its own frame while waiting for it, which lets the caller wait for work whose
// result no longer matters.
QCoro::Task<void> awaitIgnoringFailure(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &) {
    }
}

QCoro::Task<void> discardStagedImport(std::shared_ptr<PodcastAttachmentQueue> queue, QString recordingId)
{
    // Without a queue there is nothing to discard from.
    if (!queue)
        co_return;
    try {
        auto pending = queue->discardImport(recordingId);
        co_await std::move(pending);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to discard the staged source of ") + recordingId,
                           QString::fromUtf8(e.what()));
    }
}

// A video's sound as a WAV, or why the video was refused.
struct ExtractedAudio {
    // Never set together with the refusal. With neither set, the import ends quietly, with no
    // message for the user.
    std::optional<QString> wav;
    std::optional<RecordingImport::Refusal> refusal;
};

// Missing metadata, a failed conversion and a silent track share this wording; only the conversion
// passes an error text along.
RecordingImport::Refusal videoWithoutAudio(std::optional<QString> error = std::nullopt)
{
    return {kVideoHasNoAudio, kVideoHasNoAudioDetail, std::move(error)};
}

// Extracts into `temporaryWav` (its path is set before the conversion starts,
// so the caller deletes it on every road out). Throws when the extracted
// audio cannot be measured; answers neither a WAV nor a refusal when the
// holder went meanwhile.
QCoro::Task<ExtractedAudio> extractVideoAudio(RecordingImport::Tools tools, RecordingImport::Hooks hooks,
                                              QString videoPath, std::shared_ptr<QString> temporaryWav)
{
    std::optional<engine::AudioMetadata> metadata;
    {
        auto probing = tools.videoAudio.probeAudioMetadata(videoPath);
        metadata = co_await std::move(probing);
    }
    // The wait may have outlasted the holder, so stop before a temporary path is made or a toast
    // is shown.
    if (!hooks.holderAlive())
        co_return ExtractedAudio{};
    if (!metadata)
        co_return ExtractedAudio{.wav = std::nullopt, .refusal = videoWithoutAudio()};

    *temporaryWav = temporaryImportWavPath();
    const QString wav = *temporaryWav;
    // The toast has to go on each way out below; the function returned for that may be empty,
    // hence the checks before calling it.
    const std::function<void()> dismiss = tools.loadingToast(QStringLiteral("Extracting audio from video…"));
    QString failure;
    bool failed = false;
    try {
        auto converting = tools.videoAudio.normalizeAudioToWorkingWav(
            videoPath, wav, QUuid::createUuid().toString(QUuid::WithoutBraces));
        co_await std::move(converting);
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    // A failed conversion counts as a refusal, with the converter's text as its error, and not as
    // a failed import.
    if (failed) {
        if (dismiss)
            dismiss();
        AppLogger::error(QStringLiteral("Failed to strip audio from video"), failure);
        co_return ExtractedAudio{.wav = std::nullopt, .refusal = videoWithoutAudio(failure)};
    }

    std::optional<engine::ChannelActivityInfo> activity;
    try {
        auto measuring =
            tools.videoAudio.probeChannelActivity(wav, QUuid::createUuid().toString(QUuid::WithoutBraces));
        activity = co_await std::move(measuring);
    } catch (...) {
        // Close the toast before passing the error on; uploadImport turns a standard exception
        // from here into the outcome's failure.
        if (dismiss)
            dismiss();
        throw;
    }
    // Dismissed before the holder is checked, so the toast does not stay up when the holder has
    // gone.
    if (dismiss)
        dismiss();
    if (!hooks.holderAlive())
        co_return ExtractedAudio{};
    // The activity may be none when the probe gave no answer; the log line then says so instead of
    // quoting a summary.
    if (extractedAudioIsSilent(activity)) {
        AppLogger::error(QStringLiteral("Video import carries no audible audio: ")
                         + (activity ? QString::fromStdString(activity->summary)
                                     : QStringLiteral("channel activity probe failed")));
        co_return ExtractedAudio{.wav = std::nullopt, .refusal = videoWithoutAudio()};
    }
    co_return ExtractedAudio{.wav = wav, .refusal = std::nullopt};
}

// The road up to the queue's import; the caller deletes `temporaryWav`.
QCoro::Task<RecordingImport::Outcome> uploadImport(RecordingImport::Tools tools, RecordingImport::Hooks hooks,
                                                   QString path, std::shared_ptr<QString> temporaryWav)
{
    RecordingImport::Outcome outcome;
    // Shared with the upload client's callbacks, which may outlive this frame.
    auto recordingId = std::make_shared<std::optional<QString>>();
    // Filled by the id callback while the upload is still running and awaited further down, so
    // both need the same shared slot.
    auto staging = std::make_shared<std::optional<QCoro::Task<void>>>();
    try {
        // The text after the last dot, in lower case: "Talk.MP3" gives "mp3".
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        QString extension = (dot < 0 ? path : path.mid(dot + 1)).toLower();
        QString file = path;
        std::optional<QString> videoSource;
        bool empty = false;
        if (const std::optional<QString> unreadable = unreadableImport(path)) {
            outcome.refusal = RecordingImport::Refusal{kFileCannotBeRead,
                                                       unreadableImportDetail(QFileInfo(path).fileName()), unreadable};
            co_return outcome;
        }
        if (isVideoImportExtension(extension)) {
            videoSource = path;
            auto extracting = extractVideoAudio(tools, hooks, path, temporaryWav);
            const ExtractedAudio extracted = co_await std::move(extracting);
            // The refusal is copied even when it is none, which is the case when the holder went
            // during extraction.
            if (!extracted.wav) {
                outcome.refusal = extracted.refusal;
                co_return outcome;
            }
            file = *extracted.wav;
            // From here on the WAV is what gets measured, uploaded and staged; the original video
            // lives on only in videoSource.
            extension = QStringLiteral("wav");
        } else {
            // Only audio files need this check, since extraction has already tested a video's
            // sound for silence.
            auto checking = importedAudioIsEmpty(file, extension);
            empty = co_await std::move(checking);
        }
        if (!hooks.holderAlive())
            co_return outcome;
        if (empty) {
            AppLogger::error(QStringLiteral("Audio import has no samples: ") + file);
            outcome.refusal = RecordingImport::Refusal{QStringLiteral("That file has no audio"),
                                                       emptyAudioImportDetail(QFileInfo(file).fileName()),
                                                       std::nullopt};
            co_return outcome;
        }

        const qint64 size = QFileInfo(file).size();
        const std::shared_ptr<VeskApiService> api = tools.api();
        // Thrown inside the try, so it reaches the caller as the outcome's failure.
        if (!api)
            throw std::runtime_error("The upload service is not available");
        auto throttle = std::make_shared<UploadProgressThrottle>();
        auto progress = [recordingId, throttle, clock = tools.clock, db = tools.db](qint64 sent, qint64 total) {
            // Without an id there is no row to write to. Returning before the throttle is asked
            // keeps the dropped percentage from counting as written.
            if (!*recordingId)
                return;
            if (const auto percent = throttle->accept(sent, total, clock->steadyMs()))
                writeUploadProgress(db, **recordingId, *percent); // not awaited
        };
        auto onRecordingId = [recordingId, staging, hooks, tools, file, extension, videoSource](QString id) {
            *recordingId = id;
            // The id is stored before this check, so the outcome names the podcast even when the
            // holder has gone.
            if (!hooks.holderAlive())
                return;
            hooks.created(id);
            if (videoSource)
                tools.saveVideoSource(id, *videoSource); // not awaited
            // The task starts copying at once, alongside the upload; keeping it here lets the code
            // below wait for its end.
            if (const auto queue = tools.podcastQueue())
                staging->emplace(stageImportLogged(queue, id, file, extension));
        };
        QString id;
        {
            auto uploading = PerformanceService::instance().trackRecordingUpload(
                size, [api, extension, file, progress, onRecordingId]() {
                    return api->uploadRecording(extension, file, progress, onRecordingId);
                });
            id = co_await std::move(uploading);
        }
        *recordingId = id;
        outcome.uploaded = true;
        // No percentage was ever accepted when this is none, and then there is nothing to report.
        if (const std::optional<int> last = throttle->lastWritten(); last && hooks.holderAlive())
            hooks.uploaded(id, *last);
        // The local copy must be complete before the queue imports. Resetting the slot keeps the
        // block after the catch from awaiting the same task twice.
        if (*staging) {
            co_await std::move(**staging);
            staging->reset();
        }
        if (hooks.holderAlive()) {
            if (const auto queue = tools.podcastQueue()) {
                auto importing = queue->importUploaded(id);
                co_await std::move(importing);
            }
        }
    } catch (const std::exception &e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    // Still set only when something threw after staging began, such as an upload that broke off
    // once the id was known. The wait stands outside the catch because a handler may not contain
    // co_await.
    if (*staging) {
        auto finishing = awaitIgnoringFailure(std::move(**staging)); // the copy finishes first
        co_await std::move(finishing);
        staging->reset();
    }
    // Filled in on the failure road too, so the caller can tell a podcast that was created but not
    // completed from one that never came to be.
    outcome.recordingId = *recordingId;
    co_return outcome;
}

QCoro::Task<RecordingImport::Outcome> runImportRoad(RecordingImport::Tools tools, RecordingImport::Hooks hooks,
                                                QString path)
{
    // Every road out passes here, after the staging copy of the extracted
    // audio (if any) has finished.
    auto temporaryWav = std::make_shared<QString>();
    RecordingImport::Outcome outcome;
    {
        auto importing = uploadImport(std::move(tools), std::move(hooks), std::move(path), temporaryWav);
        outcome = co_await std::move(importing);
    }
    // The path is still empty when no extraction began, as with an audio file.
    deleteTemporaryImportWav(*temporaryWav);
    co_return outcome;
}

} // namespace

std::optional<int> UploadProgressThrottle::accept(qint64 sent, qint64 total, qint64 nowMs)
{
    // An unknown or zero total gives no percentage and would divide by zero.
    if (total <= 0)
        return std::nullopt;
    // Dividing as doubles keeps the fraction: 50 of 200 bytes gives 25, where integers would give
    // 0. Sending more than the total is held at 100.
    const int percent = int(std::clamp(double(sent) / double(total) * 100.0, 0.0, 100.0));
    if (percent <= m_lastPercent)
        return std::nullopt;
    // The first value has no earlier write to wait for, and 100 passes regardless of the gap so
    // that the end is not lost.
    if (m_lastWriteMs && nowMs - *m_lastWriteMs < kMinGapMs && percent != 100)
        return std::nullopt;
    // Remembered only on acceptance. If 25 was written and 26 comes too soon, 26 is dropped, yet
    // 27 after the gap still passes.
    m_lastPercent = percent;
    m_lastWriteMs = nowMs;
    return percent;
}

FinalUploadProgress::FinalUploadProgress(std::shared_ptr<sync::SyncDatabase> db) : m_db(std::move(db)) {}

FinalUploadProgress::~FinalUploadProgress() = default;

// The progress written during the upload found no row when the podcast's row
// had not yet synced down; the server's row then arrives with its own value.
void FinalUploadProgress::land(const QString &recordingId, int percent)
{
    auto watch = RecordingRepository(*m_db).watchById(recordingId);
    // Kept as the identity of this watch, because a later call for the same podcast may put
    // another one into the map.
    LiveQuery<std::optional<Recording>> *query = watch.get();
    m_watches[recordingId] = std::move(watch); // replaces (and stops) an older one
    auto landed = std::make_shared<bool>(false);
    query->listen(
        [this, recordingId, percent, landed, query](const std::optional<Recording> &row) {
            // The flag makes this a single write. Later deliveries, including one caused by the
            // write itself, stop here before touching the object or the map.
            if (*landed || !row)
                return; // not on this device yet
            *landed = true;
            // A row that arrives with 0 after a last percentage of 100 is set to 100; one that
            // already says 100 is left alone.
            if (row->uploadProgress != percent)
                writeUploadProgress(m_db, recordingId, percent); // not awaited
            // Stopped after this delivery has returned.
            const auto found = m_watches.find(recordingId);
            // Only its own entry is removed, so a newer watch under the same id keeps running.
            if (found != m_watches.end() && found->second.get() == query) {
                // Released first because erasing the entry would otherwise delete the query, and
                // this running callback with it.
                found->second.release()->deleteLater();
                m_watches.erase(found);
            }
        },
        [recordingId](const QString &error) {
            AppLogger::warning(QStringLiteral("Failed to persist upload progress for ") + recordingId
                               + QStringLiteral(": ") + error);
        });
}

// Percentages whose row has not arrived yet are given up with their watches.
void FinalUploadProgress::stopAll() { m_watches.clear(); }

RecordingImport::RecordingImport(Tools tools) : m_tools(std::move(tools)) {}

QCoro::Task<RecordingImport::Outcome> RecordingImport::run(QString path, Hooks hooks) const
{
    // The tools are copied into the coroutine, so the run does not depend on this object staying
    // alive.
    return runImportRoad(m_tools, std::move(hooks), std::move(path));
}

QCoro::Task<void> RecordingImport::discardStaged(QString recordingId) const
{
    // The queue is fetched now, and the task then holds it until the discard has ended.
    return discardStagedImport(m_tools.podcastQueue(), std::move(recordingId));
}

} // namespace corvane
