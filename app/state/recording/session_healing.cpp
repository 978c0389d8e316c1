/*
 * Repairs a failed opening and finishes the work that follows a successful one. For a failed one
 * it fetches the audio files named in the engine's error and runs the opening again. Otherwise
 * runDetectorStep starts awaitDetectors in the background, and whenDetectorsFinish stores the
 * result, refreshes the state, saves the project files if needed and ends with the music
 * separation. The generation passed along ties the work to one opening, and together with the
 * SessionWatch it is tested after waits so that outdated work stops.
 */
#include "app/state/recording/session_healing.h"

#include "app/attachments/podcast_attachment_queue.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/repositories/recording_repository.h"
#include "app/services/app_logger.h"
#include "app/services/performance_service.h"
#include "app/services/engine/debug_log.h"
#include "app/services/sync/session_services.h"
#include "app/state/recording/durable_file.h"
#include "app/state/recording/editor_persistence_service.h"
#include "app/state/recording/save_gate.h"
#include "app/state/recording/session_core.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QPointer>

namespace corvane {

// Shared by the two saving methods for SavedFileProcessingException, which they treat as a
// postponed save and not as a lost one. The log entry is written even when the session is gone.
void noteDeferredSave(const SessionWatch &alive, const QString &what, const std::exception &error)
{
    AppLogger::error(what, error);
    if (alive.exists())
        alive->saveDeferred();
}

bool SessionHealing::stillCurrent(int generation) const { return m_session.openingCurrent(generation); }

// Keeps one JSON array of ids per recording: "b" added to ["a"] gives ["a","b"], and adding "a"
// again leaves the file alone. A file that is missing or cannot be parsed counts as an empty list,
// and entries that are not strings are dropped at the next write. Failures are only logged, so the
// caller counts the audio as recovered either way.
void SessionHealing::recordInManifest(const QString &folder, const QString &id)
{
    const QString recordingId = m_session.recordingId();
    try {
        // The id becomes part of a file name, and other text, such as one with a slash, would
        // change the path.
        if (!isUuidText(recordingId))
            throw std::invalid_argument("recording id is not a UUID");
        const QString path = folder + QStringLiteral("/healed_audio_ids_") + recordingId + QStringLiteral(".json");
        QJsonArray ids;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            for (const QJsonValue &v : doc.array())
                if (v.isString())
                    ids.append(v);
            file.close();
        }
        if (ids.contains(id))
            return;
        ids.append(id);
        writeFileDurably(path, QJsonDocument(ids).toJson(QJsonDocument::Compact));
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not record healed audio id ") + id + QStringLiteral(" for ") + recordingId
                           + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// Fetches the audio the engine misses, one file after the other, and opens the project again if at
// least one arrived. A file that cannot be fetched is logged and does not keep the others from
// being tried.
QCoro::Task<void> SessionHealing::healMissingEngineAudio(QString errorText, int generation)
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    const auto queue = s.context().sync.veskQueue;
    if (!queue)
        co_return;
    auto asking = queue->isLocalCopyWanted(s.recordingId());
    const bool wanted = co_await std::move(asking);
    if (!alive || !wanted)
        co_return;
    // In the order the error names them.
    const QStringList ids = attachment_queue_utils::stillSyncingAudioIdsInOrder(errorText);
    const QString folder = queue->getStorageDirectory();
    int recovered = 0;
    for (const QString &id : ids) {
        // Tested on every pass, because the previous one may have waited long enough for the
        // session to close or open anew.
        if (!alive || !stillCurrent(generation))
            co_return;
        if (m_attempted.contains(id))
            continue;
        // Marked before the waits, so that a second run in the meantime skips this id. The catch
        // block removes the mark again, which lets a later call retry a failed file.
        m_attempted.insert(id);
        const QString filename = QStringLiteral("attachments/") + id + QStringLiteral(".wav");
        try {
            // A file already in the folder needs no fetching but is still recorded and counted, so
            // it too leads to a new opening.
            if (!QFileInfo(folder + QLatin1Char('/') + id + QStringLiteral(".wav")).isFile()) {
                PodcastAsset asset;
                asset.id = id;
                asset.ownerId = queue->filesOwnerId();
                asset.recordingId = s.recordingId();
                asset.kind = PodcastAssetKind::audio;
                asset.extension = QStringLiteral("wav");
                auto registering = queue->registerExtraAsset(asset);
                co_await std::move(registering);
                auto waiting = queue->waitForLocal(filename);
                co_await std::move(waiting);
            }
            if (!alive)
                co_return;
            recordInManifest(folder, id);
            ++recovered;
        } catch (const std::exception &e) {
            if (!alive)
                co_return;
            m_attempted.remove(id);
            AppLogger::warning(QStringLiteral("History-only audio ") + id + QStringLiteral(" is not retrievable for ")
                               + s.recordingId() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    // Recovered ids stay in m_attempted. If the reopened project fails over the same files, the
    // next run recovers none and does not reopen, which keeps the two from calling each other
    // endlessly.
    if (recovered > 0 && alive && stillCurrent(generation)) {
        DebugLog::write(QStringLiteral("Recovered ") + QString::number(recovered)
                        + QStringLiteral(" history-only audio file(s) for ") + s.recordingId()
                        + QStringLiteral(" — retrying project load"));
        s.context().lastInitFailureAt.reset();
        auto reopening = s.runAutoInitOnce();
        co_await std::move(reopening);
    }
}

// ---- detectors after opening ----

QCoro::Task<void> SessionHealing::runDetectorStep(engine::VeskEditorHandlePtr handle, int generation)
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    // Stays true if the question fails: the session is then marked as analysing for a while, which
    // awaitDetectors ends, rather than taking edits during a run.
    bool pending = true;
    try {
        auto asking = handle->musicDetectionPending();
        pending = co_await std::move(asking);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("musicDetectionPending failed; assuming pending: ")
                           + QString::fromUtf8(e.what()));
    }
    if (!alive)
        co_return;
    // Handed on to awaitDetectors, so that it takes back only a mark that was set here.
    const bool marked = pending && !s.closingOrClosed();
    if (marked) {
        // Edits are refused until the detectors have finished.
        TranscriptEditChanges c;
        c.isAnalyzingAudio = true;
        s.emitSnapshot(s.state().copyWith(c));
    }
    // The opening does not wait for the detectors.
    awaitDetectors(std::move(handle), generation, marked);
}

// runDetectorStep does not await this task, so an exception leaving it would reach nobody;
// standard exceptions are therefore logged here. The handle is taken by value and stays held while
// the detectors run.
QCoro::Task<void> SessionHealing::awaitDetectors(engine::VeskEditorHandlePtr handle, int generation,
                                                 bool markedAnalyzing)
{
    const SessionWatch alive = m_session.watch();
    // Copied before the wait, because the log line in the catch block may be written after the
    // session is gone.
    const QString recordingId = m_session.recordingId();
    try {
        auto waiting = PerformanceService::instance().trackMusicDetection(
            [handle]() -> QCoro::Task<std::optional<engine::DetectorRunResult>> { return handle->awaitDetectors(); });
        std::optional<engine::DetectorRunResult> result = co_await std::move(waiting);
        if (alive) {
            auto finishing = whenDetectorsFinish(handle, generation, std::move(result));
            co_await std::move(finishing);
        }
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("awaitDetectors failed for recording ") + recordingId, e);
    }
    // Comes after the try block so that the mark also goes when the detectors fail. On success it
    // lasts until whenDetectorsFinish is through, so its saving and separation fall within the
    // marked time.
    if (markedAnalyzing && alive && !alive->closingOrClosed()) {
        TranscriptEditChanges c;
        c.isAnalyzingAudio = false;
        alive->emitSnapshot(alive->state().copyWith(c));
    }
}

// Runs its steps strictly one after the other and tests session and generation again after each
// wait, since any of them can outlast the opening. Exceptions go up to awaitDetectors.
QCoro::Task<void> SessionHealing::whenDetectorsFinish(engine::VeskEditorHandlePtr handle, int generation,
                                                      std::optional<engine::DetectorRunResult> result)
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    DebugLog::write(QStringLiteral("awaitDetectors completed for recording ") + s.recordingId());
    // Comes before the generation test, so a result is still offered for storing when another
    // opening has begun. persistDetectorRunResult has its own test for outdated files.
    if (result) {
        auto persisting = persistDetectorRunResult(*result, s.context().loadGeneration);
        co_await std::move(persisting);
    }
    if (!alive || !stillCurrent(generation))
        co_return;
    auto refreshing = s.emitRefreshedState();
    co_await std::move(refreshing);
    if (!alive || !stillCurrent(generation))
        co_return;
    auto reporting = handle->getNoiseReport();
    const std::optional<engine::ApiNoiseReport> report = co_await std::move(reporting);
    if (!alive || !stillCurrent(generation))
        co_return;
    if (report) {
        DebugLog::write(QStringLiteral("noise verdict for ") + s.recordingId() + QStringLiteral(": ")
                        + QString::fromStdString(report->verdict));
        TranscriptEditChanges c;
        c.noiseReport = *report;
        s.emitSnapshot(s.state().copyWith(c));
    }
    auto asking = handle->hasUnsavedProjectChanges();
    const bool unsaved = co_await std::move(asking);
    if (!alive || !stillCurrent(generation))
        co_return;
    if (unsaved) {
        auto saving = saveProjectFiles();
        co_await std::move(saving);
        if (!alive || !stillCurrent(generation))
            co_return;
    }
    // Last, because it can change the composition; it schedules a save of its own for that.
    auto separating = maybeAuthorSeparationOnOpen();
    co_await std::move(separating);
}

// Stores the detectors' file with the recording named in the result, which need not be the one
// this session shows. A result without a file or a recording id has nothing to store.
QCoro::Task<void> SessionHealing::persistDetectorRunResult(engine::DetectorRunResult result,
                                                           std::optional<SavedFilesGeneration> generation)
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    if (!result.savedFile || !result.recordingId)
        co_return;
    const QString recordingId = QString::fromStdString(*result.recordingId);
    const engine::SavedFile file = *result.savedFile;
    const QString uuid = QString::fromStdString(file.uuid);
    const SavedFilesGeneration used = generation.value_or(s.context().loadGeneration);
    if (!used.isCurrentFor(recordingId))
        co_return;
    const bool own = recordingId == s.recordingId();
    if (!own)
        DebugLog::write(QStringLiteral("Detector state ") + uuid + QStringLiteral(" belongs to recording ") + recordingId
                        + QStringLiteral(" (drained during switch from ") + s.recordingId()
                        + QStringLiteral(") — persisting to that row"));
    // A copy, because the session and its context may be gone after the waits below.
    const EditorSyncDependencies deps = s.context().sync;
    if (!deps.recordingRepository)
        co_return;
    try {
        auto reading = deps.recordingRepository->getById(recordingId);
        const std::optional<Recording> row = co_await std::move(reading);
        if (!alive)
            co_return;
        // The row already points to this file, so a repeated result is not stored twice. A missing
        // row does not end the method here.
        if (row && row->detectorStateFileId == uuid)
            co_return;
        // Stays empty for another recording's result, as this session must not take over that
        // recording's file id.
        ProjectFileIdCallback remember;
        if (own)
            remember = [alive](const QString &id) {
                if (alive)
                    alive->rememberOwnVeskprojFileId(id);
            };
        const auto persistence = s.sharedPersistence(); // outlives a session destroyed meanwhile
        auto persisting = persistence->persistDetectorState(file, used, remember, recordingId, deps.targets());
        co_await std::move(persisting);
        DebugLog::write(QStringLiteral("Persisted detector state ") + uuid + QStringLiteral(" for recording ")
                        + recordingId);
    } catch (const SavedFileProcessingException &e) {
        // This handler has to stand before the one for std::exception, which would otherwise catch
        // the postponed case as well.
        noteDeferredSave(alive, QStringLiteral("Detector-state persist deferred"), e);
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Failed to persist detector state for recording ") + recordingId, e);
    }
}

// Saves through the session's save gate. Only SavedFileProcessingException is handled here; other
// failures go to the caller.
QCoro::Task<void> SessionHealing::saveProjectFiles()
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    if (!s.context().handle || !s.context().sync.recordingRepository)
        co_return;
    // Copies of the dependencies and the shared persistence are captured below, so the save does
    // not reach for them through a session that may have gone.
    const EditorSyncDependencies deps = s.context().sync;
    const auto persistence = s.sharedPersistence();
    try {
        auto running = s.saveGate().run(
            [alive, deps, persistence]() -> QCoro::Task<void> {
                // Tested again inside, since the gate may run this function later than the call.
                if (!alive)
                    co_return;
                const auto remember = [alive](const QString &id) {
                    if (alive)
                        alive->rememberOwnVeskprojFileId(id);
                };
                auto saving = persistence->saveProjectFiles(alive->recordingId(), remember, deps.targets());
                const std::optional<QString> projectFile = co_await std::move(saving);
                if (alive)
                    alive->rememberOwnVeskprojFileId(projectFile);
            },
            [alive] { return !alive || alive->closingOrClosed() || !alive->context().handle; });
        co_await std::move(running);
    } catch (const SavedFileProcessingException &e) {
        noteDeferredSave(alive, QStringLiteral("Project-files save deferred"), e);
    }
}

// Has the engine author the music separation over the whole composition after opening. Standard
// exceptions end here in the log, so a failed separation does not disturb the steps before it.
QCoro::Task<void> SessionHealing::maybeAuthorSeparationOnOpen()
{
    SessionCore &s = m_session;
    const SessionWatch alive = s.watch();
    const engine::VeskEditorHandlePtr handle = s.context().handle;
    if (!handle || s.closingOrClosed())
        co_return;
    try {
        auto reading = handle->getCurrentState();
        const auto units = co_await std::move(reading);
        if (units.empty() || !alive || s.closingOrClosed())
            co_return;
        QElapsedTimer timer;
        timer.start();
        // The range starts at 0 and ends with the unit count: 120 units pass 0 and 120.
        auto authoring = handle->authorMusicSeparation(0, uint64_t(units.size()));
        const engine::AuthoringResult result = co_await std::move(authoring);
        const qint64 ms = timer.elapsed();
        const uint32_t count = result.clipCount;
        DebugLog::write(QStringLiteral("SEPARATION_TRACE onOpen: authored music=") + QString::number(count)
                        + QStringLiteral(" regions in ") + QString::number(ms) + QStringLiteral("ms (foundNoMusic=")
                        + (count == 0 ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
        if (!alive || s.closingOrClosed())
            co_return;
        // With no clips authored there is nothing new to show or save, so refresh and save are
        // left out.
        if (count > 0) {
            RefreshOptions options;
            options.clearSeparationError = true;
            auto refreshing = s.emitRefreshedState(options);
            co_await std::move(refreshing);
            if (!alive || s.closingOrClosed())
                co_return;
            s.scheduleDebouncedSave();
        }
        TranscriptEditChanges c;
        // Written for both outcomes, so that an earlier answer is replaced: 0 clips give true, 3
        // give false. It follows the refresh and so builds on the refreshed state.
        c.lastSeparationFoundNoMusic = count == 0;
        s.emitSnapshot(s.state().copyWith(c));
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("SEPARATION_TRACE onOpen: FAILED"), e);
    }
}

} // namespace corvane
