/*
 * Turns a picked audio or video file into a WAV the engine can edit, then brings it into the
 * recording as a unit or as a background music clip. The picked file is checked, converted to a
 * temporary WAV while a timer polls the progress, checked again and handed to the engine. Staging
 * leaves the result in the session state as the pending import; inserting commits it into the
 * transcript, and later moves and removals go through one shared routine. Progress travels back
 * through callbacks that write session snapshots. Session work is suspended at many points, so the
 * session watch is tested again after waiting and before the session is touched.
 */
#include "app/state/recording/session_imported_audio.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/performance_service.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/state/recording/session_core.h"
#include "app/utils/import_formats.h"
#include "corvane/clock.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace corvane {

namespace {

using engine::VeskEditorHandlePtr;

// Gives temporary file names and import ids a value of their own, so importing the same file twice
// does not collide.
QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Deleting a file that is not there is no error.
void deleteTempFile(const QString &path)
{
    // An empty path is normal here: callers pass one when the import ended before a WAV was made.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // A failed removal is logged and goes no further, so cleaning up cannot change the outcome of
    // the import.
    QFile file(path);
    if (!file.remove())
        AppLogger::warning(QStringLiteral("Failed to delete temp import file: ") + file.errorString());
}

// Keeps an absent id apart from an id of 0 in log texts.
QString numberOrNull(const std::optional<quint64> &v)
{
    return v ? QString::number(*v) : QStringLiteral("null");
}

} // namespace

// Log text for a staged import. The path of the WAV is left out, and absent numbers are written as
// null.
QString ImportedAudioFile::toString() const
{
    return QStringLiteral("ImportedAudioFile(id: ") + id + QStringLiteral(", name: ") + name
        + QStringLiteral(", unitId: ") + numberOrNull(unitId) + QStringLiteral(", durationSeconds: ")
        + (durationSeconds ? QString::number(*durationSeconds) : QStringLiteral("null")) + QStringLiteral(")");
}

// Opens the system file dialog in the folder remembered for media imports. Cancelling gives
// nullopt and leaves the remembered folder as it was; a chosen file updates it.
ImportFilePicker systemImportFilePicker()
{
    return []() -> QCoro::Task<std::optional<QString>> {
        PickerDirectoryStore folders;
        auto resolving = folders.resolve(PickerScope::mediaImport);
        const std::optional<QString> start = co_await std::move(resolving);
        const QString path = QFileDialog::getOpenFileName(nullptr, QString(), start.value_or(QString()));
        if (path.isEmpty())
            co_return std::nullopt;
        folders.rememberFile(PickerScope::mediaImport, path);
        co_return path;
    };
}

// Takes the file name with its extension, since this text is shown to the user, who has to
// recognise the file.
QString undecodableImportDetail(const QString &fileName)
{
    return u'"' + fileName
        + QStringLiteral("\" could not be decoded as audio. Check that the export is complete and in one of the "
                         "supported formats, then import it again.");
}

// ---- conversion ----

QCoro::Task<bool> RecordingService::convertToEditorWorkingWavWithProgress(
    VeskEditorHandlePtr handle, QString sourcePath, std::function<void(std::optional<double>)> onProgress,
    std::function<void(int)> onStep, QString outputPath)
{
    // Reported before any work starts, so the caller hears of the step even if the conversion
    // fails at once.
    if (onStep)
        onStep(1);
    // Polls that answer after the conversion has ended report nothing.
    auto finished = std::make_shared<bool>(false);
    // Both the flag and the callback are shared with the polls, because a poll may still be
    // waiting for the engine when this coroutine has returned and its locals are gone.
    auto report = std::make_shared<std::function<void(std::optional<double>)>>(std::move(onProgress));
    // Each tick starts a separate poll that nobody waits for; it runs beside the conversion
    // awaited below.
    std::unique_ptr<Timer> poll = m_timers.periodic(std::chrono::milliseconds(100), [handle, finished, report] {
        // The values are passed as parameters and not captured: a coroutine keeps its parameters
        // in its own frame, while the captures of this temporary lambda would be gone after the
        // first suspension.
        [](VeskEditorHandlePtr handle, std::shared_ptr<bool> finished,
           std::shared_ptr<std::function<void(std::optional<double>)>> report) -> QCoro::Task<void> {
            try {
                auto reading = handle->getImportProgress();
                const auto [done, total] = co_await std::move(reading);
                // Tested after the wait, not before it, since the conversion may have ended in
                // between and a late value would overwrite the final one.
                if (*finished || !*report)
                    co_return;
                // A total of 0 means the length is not known yet, which is reported as no value
                // and also avoids a division by zero. Otherwise 30 of 120 gives 0.25, and a count
                // beyond the total is held at 1.0.
                if (total == 0)
                    (*report)(std::nullopt);
                else
                    (*report)(std::clamp(double(done) / double(total), 0.0, 1.0));
            } catch (...) {
                // A failing poll is ignored.
            }
        }(handle, finished, report);
    });
    try {
        auto converting = handle->transcodeToEditorWorkingWav(sourcePath.toStdString(), outputPath.toStdString());
        co_await std::move(converting);
    } catch (...) {
        *finished = true;
        // The flag is set before the timer is dropped: dropping the timer ends the ticks, while
        // the flag silences a poll already under way.
        poll.reset();
        // The exception ends here. Callers learn of a failed conversion from the false result
        // alone.
        AppLogger::error(QStringLiteral("Error converting to WAV"), std::current_exception());
        co_return false;
    }
    *finished = true;
    poll.reset();
    // The last poll may have answered well short of the end, so completion is reported explicitly.
    if (*report)
        (*report)(1.0);
    co_return true;
}

// ---- the import service ----

EditorImportService::EditorImportService(TimerFactory &timers, ImportFilePicker picker, EditorToastSink toasts)
    : m_converter(timers), m_picker(std::move(picker)), m_toasts(std::move(toasts))
{
}

// Logs the refusal and, where a toast sink was given, shows it for four seconds. The title and
// detail are joined for the log but stay separate in the toast.
void EditorImportService::refuse(const QString &title, const QString &detail) const
{
    AppLogger::warning(title + QStringLiteral(". ") + detail);
    if (m_toasts) {
        EditorToast t{detail, EditorToastKind::error, std::chrono::seconds(4)};
        t.title = title;
        m_toasts(t);
    }
}

// Gives the original name and the path of the converted WAV, or nullopt. A cancelled dialog is
// silent, while a refused file has already been reported to the user here, so callers need not
// report it again. On success the temporary WAV passes to the caller, who has to delete it when it
// is no longer needed. Exceptions other than those of the conversion itself travel on to the
// caller.
QCoro::Task<std::optional<EditorImportService::Picked>> EditorImportService::pickAndConvertToWav(
    VeskEditorHandlePtr handle, ImportCallbacks callbacks)
{
    if (!m_picker)
        co_return std::nullopt;
    auto picking = m_picker();
    const std::optional<QString> picked = co_await std::move(picking);
    if (!picked || picked->isEmpty())
        co_return std::nullopt;
    const QFileInfo info(*picked);
    // For "Talk.final.MP3" the name is "Talk.final", the extension "mp3" and the file name
    // "Talk.final.MP3". The extension is lowered so that the lookup below does not depend on how
    // it was typed.
    const QString name = info.completeBaseName();
    const QString extension = info.suffix().toLower();
    const QString fileName = info.fileName();

    if (!supportedImportExtensions().contains(extension)) {
        AppLogger::warning(QStringLiteral("Unsupported import file type: .") + extension);
        if (m_toasts)
            m_toasts({QStringLiteral("Unsupported file type: .") + extension + QStringLiteral(". Choose an audio file (")
                          + importAllAudioFormats() + QStringLiteral(") or video (") + importAllVideoFormats()
                          + QStringLiteral(")."),
                      EditorToastKind::error, std::chrono::seconds(4)});
        co_return std::nullopt;
    }
    // Checked before converting, so that a file without audio gets its own message and not the one
    // for an undecodable file.
    auto checking = importedAudioIsEmpty(*picked, extension);
    if (co_await std::move(checking)) {
        refuse(QStringLiteral("That file has no audio"), emptyAudioImportDetail(fileName));
        co_return std::nullopt;
    }

    // Called after the checks on the source, so a cancelled or refused pick never announces a
    // name.
    if (callbacks.onFileName)
        callbacks.onFileName(name);
    // The readable name is kept for recognition, and the id keeps two imports of equally named
    // files apart.
    const QString output = QDir(QDir::tempPath()).filePath(name + u'_' + newUuid() + QStringLiteral(".wav"));
    if (callbacks.onStage)
        callbacks.onStage(ImportStage::converting);
    // Starts the bar at zero, as the first poll comes only after 100 milliseconds.
    if (callbacks.onProgress)
        callbacks.onProgress(0.0);

    // The lambda below holds the converter by reference, so this service has to outlive the
    // conversion.
    RecordingService &converter = m_converter;
    const QString source = *picked;
    // The extension and source size go along with the work, which runs inside the performance
    // tracking.
    auto converting = PerformanceService::instance().trackAudioTranscode(
        extension, info.size(), [&converter, handle, source, callbacks, output]() -> QCoro::Task<bool> {
            auto running = converter.convertToEditorWorkingWavWithProgress(handle, source, callbacks.onProgress,
                                                                           callbacks.onStep, output);
            co_return co_await std::move(running);
        });
    const bool converted = co_await std::move(converting);
    if (!converted) {
        // A conversion that broke off may have left part of the output behind; if it wrote
        // nothing, the delete does nothing.
        deleteTempFile(output);
        if (callbacks.onConversionFailed)
            callbacks.onConversionFailed();
        refuse(QStringLiteral("Couldn't read that file"), undecodableImportDetail(fileName));
        co_return std::nullopt;
    }
    // The source can pass the first check and still decode to nothing, so the result is checked
    // too before the engine receives it.
    auto checkingOutput = importedAudioIsEmpty(output, QStringLiteral("wav"));
    if (co_await std::move(checkingOutput)) {
        deleteTempFile(output);
        refuse(QStringLiteral("That file has no audio"), emptyAudioImportDetail(fileName));
        co_return std::nullopt;
    }
    co_return Picked{name, output};
}

// Converts the picked file and registers it with the engine as a unit without placing it in the
// transcript. On success the WAV stays on disk and its path is part of the result; on failure it
// is deleted, the error logged and nullopt returned.
QCoro::Task<std::optional<ImportedAudioFile>> EditorImportService::pickAndPrepareAudioFile(VeskEditorHandlePtr handle,
                                                                                           ImportCallbacks callbacks)
{
    // Declared outside the try block so that the handler can reach it. It stays empty until a
    // conversion has succeeded, and then the delete has nothing to do.
    QString wavPath;
    try {
        auto picking = pickAndConvertToWav(handle, callbacks);
        const std::optional<Picked> picked = co_await std::move(picking);
        if (!picked)
            co_return std::nullopt;
        wavPath = picked->wavPath;
        if (callbacks.onStage)
            callbacks.onStage(ImportStage::staging);
        // Staging reports no measured progress, so the value left from the conversion is
        // withdrawn.
        if (callbacks.onProgress)
            callbacks.onProgress(std::nullopt);
        auto staging =
            handle->importAudioAsUnitFromPath(picked->wavPath.toStdString(), picked->originalName.toStdString());
        const uint64_t unitId = co_await std::move(staging);
        // The duration is left absent here; pickAndStageAudioFile fills it in from the engine's
        // unit info.
        co_return ImportedAudioFile{newUuid(), picked->wavPath, picked->originalName, quint64(unitId), std::nullopt};
    } catch (...) {
        AppLogger::error(QStringLiteral("Error preparing audio import: ") + LogText(std::current_exception()).text());
        deleteTempFile(wavPath);
        co_return std::nullopt;
    }
}

// Places the converted file as a music clip starting at the given second and returns the clip's
// id. Nullopt stands for a cancelled, refused or failed import alike. Unlike a staged import, the
// WAV is deleted on success too.
QCoro::Task<std::optional<QString>> EditorImportService::pickAndImportBackgroundMusic(VeskEditorHandlePtr handle,
                                                                                      ImportCallbacks callbacks,
                                                                                      double timelineStartSeconds)
{
    QString wavPath;
    std::optional<QString> clipId;
    try {
        auto picking = pickAndConvertToWav(handle, callbacks);
        const std::optional<Picked> picked = co_await std::move(picking);
        if (picked) {
            wavPath = picked->wavPath;
            if (callbacks.onStage)
                callbacks.onStage(ImportStage::staging);
            if (callbacks.onProgress)
                callbacks.onProgress(std::nullopt);
            auto importing = handle->importBackgroundMusicClip(picked->wavPath.toStdString(), timelineStartSeconds,
                                                               picked->originalName.toStdString());
            clipId = QString::fromStdString(co_await std::move(importing));
        }
    } catch (...) {
        AppLogger::error(QStringLiteral("Error importing background music: ")
                         + LogText(std::current_exception()).text());
        // Makes sure a failure is never answered with an id.
        clipId.reset();
    }
    // The engine keeps its own copy of the clip's audio.
    deleteTempFile(wavPath);
    co_return clipId;
}

// ---- the session's imported units ----

SessionImportedAudio::SessionImportedAudio(SessionCore &session, ImportFilePicker picker)
    : m_session(session)
    , m_importService(session.timers(), picker ? std::move(picker) : systemImportFilePicker(),
                      [&session](const EditorToast &t) { session.showToast(t); })
{
}

// Builds callbacks that mirror an import's progress into the session state. They hold the session
// watch and not this object, so one that arrives after the session has closed or gone does
// nothing.
ImportCallbacks SessionImportedAudio::stateCallbacks()
{
    const SessionWatch alive = m_session.watch();
    const auto open = [alive] { return alive && !alive->closingOrClosed(); };
    ImportCallbacks callbacks;
    // Nothing to do: pickAndStageAudioFile clears the import fields at its end, whether or not the
    // conversion worked.
    callbacks.onConversionFailed = [] {};
    callbacks.onStep = [](int) {};
    // The state turns to importing here, once a file has been chosen and has passed the first
    // checks, and not while the dialog is still open.
    callbacks.onFileName = [alive, open](const QString &name) {
        if (!open())
            return;
        TranscriptEditChanges c;
        c.isImporting = true;
        c.importFileName = name;
        alive->emitSnapshot(alive->state().copyWith(c));
    };
    callbacks.onStage = [alive, open](ImportStage stage) {
        if (!open())
            return;
        TranscriptEditChanges c;
        c.importStage = stage;
        // A percentage belongs to the conversion, so entering another stage drops it.
        if (stage != ImportStage::converting)
            c.clearImportProgress = true;
        alive->emitSnapshot(alive->state().copyWith(c));
    };
    callbacks.onProgress = [alive, open](std::optional<double> progress) {
        if (!open())
            return;
        TranscriptEditChanges c;
        // An absent progress has to be turned into the clear flag so that the old percentage is
        // removed from the state.
        if (progress)
            c.importProgress = progress;
        else
            c.clearImportProgress = true;
        alive->emitSnapshot(alive->state().copyWith(c));
    };
    return callbacks;
}

// Returns the editor handle if an import may start, or null after logging why not. It needs an
// editor, a finished load and a current commit, and no import under way.
VeskEditorHandlePtr SessionImportedAudio::beginImport(const QString &notReadyWarning)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    const TranscriptEditState &s = m_session.state();
    if (!handle || s.isLoading || !s.currentCommitId) {
        AppLogger::warning(notReadyWarning);
        return nullptr;
    }
    if (s.isImporting) {
        AppLogger::warning(QStringLiteral("Import already in progress; ignoring re-entry"));
        return nullptr;
    }
    // Removes what an earlier import may have left. The importing flag is known to be false at
    // this point and is not touched.
    clearImportProgressFields();
    return handle;
}

// Resets the stage, progress and file name but not the importing flag, which clearImportFields
// resets as well.
void SessionImportedAudio::clearImportProgressFields()
{
    if (m_session.closingOrClosed())
        return;
    TranscriptEditChanges c;
    c.clearImportStage = true;
    c.clearImportProgress = true;
    c.clearImportFileName = true;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

// Ends an import in the state. The pending import is left alone, so a file that was just staged
// stays available for insertion.
void SessionImportedAudio::clearImportFields()
{
    if (m_session.closingOrClosed())
        return;
    TranscriptEditChanges c;
    c.isImporting = false;
    c.clearImportStage = true;
    c.clearImportProgress = true;
    c.clearImportFileName = true;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

// Picks a file, registers it as a unit and puts it in the state as the pending import. The
// transcript does not change until insertStagedAudioAtPosition is called.
QCoro::Task<void> SessionImportedAudio::pickAndStageAudioFile()
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("pickAndStageAudioFile"));
    if (!co_await std::move(guarding) || !alive)
        co_return;
    const VeskEditorHandlePtr handle = beginImport(QStringLiteral("Editor not ready for import"));
    if (!handle)
        co_return;
    // Held back so that the import fields are cleared first; the caller then receives the
    // exception with the state already tidy.
    std::exception_ptr failure;
    try {
        auto preparing = m_importService.pickAndPrepareAudioFile(handle, stateCallbacks());
        std::optional<ImportedAudioFile> file = co_await std::move(preparing);
        if (file && file->unitId && alive) {
            // The duration is an extra: if reading it fails, the file is still staged without one.
            try {
                auto reading = handle->getUnitInfo(*file->unitId);
                const engine::VeskUnitInfo info = co_await std::move(reading);
                *file = file->withDuration(info.value6);
            } catch (...) {
                AppLogger::warning(QStringLiteral("Failed to get unit info for import"), std::current_exception());
            }
        }
        // Checked again because the unit info was awaited, during which the session may have
        // closed.
        if (file && alive && !m_session.closingOrClosed()) {
            TranscriptEditChanges c;
            c.pendingImport = *file;
            m_session.emitSnapshot(m_session.state().copyWith(c));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    clearImportFields();
    if (failure)
        std::rethrow_exception(failure);
}

// Stops playback before an edit. The engine is paused first, then the polling ends and the state
// follows, so the state does not say paused before the engine has answered.
QCoro::Task<void> SessionImportedAudio::pauseIfPlaying(VeskEditorHandlePtr handle)
{
    if (!m_session.state().isPlaying)
        co_return;
    const SessionWatch alive = m_session.watch();
    auto pausing = handle->pauseAudio();
    co_await std::move(pausing);
    if (!alive)
        co_return;
    m_session.stopPlaybackPolling();
    TranscriptEditChanges c;
    c.isPlaying = false;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

// Commits the pending unit into the transcript at the given index, then refreshes the state, moves
// to that index and schedules a save. Failures are logged and not thrown.
QCoro::Task<void> SessionImportedAudio::insertStagedAudioAtPosition(qint64 stateIndex)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QStringLiteral("insertStagedAudioAtPosition"));
    if (!co_await std::move(guarding) || !alive)
        co_return;
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    // Copied out of the state, because the snapshots emitted and awaited below may replace it.
    const std::optional<ImportedAudioFile> pending = m_session.state().pendingImport;
    const std::optional<quint64> unitId = pending ? pending->unitId : std::nullopt;
    if (!handle || !pending || !unitId) {
        AppLogger::warning(QStringLiteral("insertStagedAudioAtPosition: skipped (editor=")
                           + (handle ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", pending=")
                           + (pending ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", unitId=")
                           + numberOrNull(unitId) + QStringLiteral(")"));
        co_return;
    }
    // The base commit is fixed here and used for the insertion and for the later comparison, even
    // if the state has moved on by then.
    const std::optional<qint64> commitId = m_session.state().currentCommitId;
    if (!commitId) {
        AppLogger::warning(QStringLiteral("insertStagedAudioAtPosition: no currentCommitId, cannot insert"));
        co_return;
    }
    {
        // Setting the importing flag also makes beginImport refuse a new import while the
        // insertion runs.
        TranscriptEditChanges c;
        c.isImporting = true;
        c.importStage = ImportStage::inserting;
        c.clearImportProgress = true;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    try {
        auto pausing = pauseIfPlaying(handle);
        co_await std::move(pausing);
        auto inserting = handle->insertUnitAndCommit(*unitId, uint64_t(stateIndex), uint64_t(*commitId));
        const engine::CommitEditResult result = co_await std::move(inserting);
        // The second part of the result is the commit the engine answers with, and it may be
        // absent.
        const std::optional<uint64_t> answered = std::get<1>(result);
        if (alive) {
            RefreshOptions options;
            if (answered)
                options.currentCommitId = qint64(*answered);
            // The pending import goes in the same refresh that brings in the inserted unit, so it
            // is not shown as both staged and inserted.
            options.clearPendingImport = true;
            auto refreshing = m_session.emitRefreshedState(options);
            co_await std::move(refreshing);
        }
        if (alive) {
            auto going = m_session.goToStateIndex(int(stateIndex));
            co_await std::move(going);
        }
        if (alive) {
            m_session.scheduleDebouncedSave();
            // Reported only if the engine answered with a different commit: from base 7, an answer
            // of 8 is announced, while 7 or no answer is not.
            if (answered && qint64(*answered) != *commitId)
                m_session.notifyNewCompositionCreated(qint64(*answered));
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("insertStagedAudioAtPosition failed at stateIndex=") + QString::number(stateIndex)
                               + QStringLiteral(", unitId=") + QString::number(*unitId),
                           std::current_exception());
    }
    // Reached after a failure too. The pending import is not among the cleared fields, so if the
    // insertion itself failed it stays staged and can be tried again.
    if (alive)
        clearImportFields();
}

// Asks the engine whether the unit is among its current ones. A missing handle or a failed read
// also answers false, which makes changeImport take the recovery path instead of editing.
QCoro::Task<bool> SessionImportedAudio::isImportUnitLive(VeskEditorHandlePtr handle, quint64 unitId)
{
    if (!handle)
        co_return false;
    try {
        auto reading = handle->currentUnits();
        const std::vector<uint64_t> units = co_await std::move(reading);
        co_return std::find(units.begin(), units.end(), uint64_t(unitId)) != units.end();
    } catch (...) {
        co_return false;
    }
}

// Handles a move or removal of a unit the engine does not list as current. If it is the pending
// import, a move becomes an insertion at the target and a removal drops it. For a different unit
// the refresh alone brings the state back in line with the engine.
QCoro::Task<void> SessionImportedAudio::recoverOrphanedImport(quint64 unitId, std::optional<qint64> reinsertAt)
{
    const std::optional<ImportedAudioFile> pending = m_session.state().pendingImport;
    const bool staged = pending && pending->unitId == unitId;
    if (staged && reinsertAt) {
        // A chip that was never inserted was dragged into the transcript.
        auto inserting = insertStagedAudioAtPosition(*reinsertAt);
        co_await std::move(inserting);
        // The insertion has refreshed the state itself, so the refresh below is skipped.
        co_return;
    }
    if (staged)
        cancelStagedAudio();
    auto refreshing = m_session.emitRefreshedState();
    co_await std::move(refreshing);
}

// Shared course of moving and removing an imported unit: pass the edit guard, pause, check that
// the unit is current, run the given commit and apply its result. The operation name is kept as a
// bare pointer across suspensions, so it has to outlive the call; the callers here pass string
// literals.
QCoro::Task<void> SessionImportedAudio::changeImport(const char *operation, quint64 unitId,
                                                    std::optional<qint64> reinsertAt, ImportCommit commit)
{
    const SessionWatch alive = m_session.watch();
    auto guarding = m_session.guardEditMutation(QString::fromLatin1(operation));
    if (!co_await std::move(guarding) || !alive)
        co_return;
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    try {
        auto pausing = pauseIfPlaying(handle);
        co_await std::move(pausing);
        auto checking = isImportUnitLive(handle, unitId);
        if (!co_await std::move(checking)) {
            if (alive) {
                auto recovering = recoverOrphanedImport(unitId, reinsertAt);
                co_await std::move(recovering);
            }
            co_return;
        }
        if (!alive)
            co_return;
        // Read after the pause and the check, so the edit builds on the commit that is current now
        // and not on one from before those waits.
        const std::optional<qint64> commitId = m_session.state().currentCommitId;
        // Caught just below, so a missing commit is logged like an engine failure and does not
        // reach the caller.
        if (!commitId)
            throw std::runtime_error("No active composition");
        auto changing = commit(handle, uint64_t(*commitId));
        const engine::CommitEditResult result = co_await std::move(changing);
        if (!alive)
            co_return;
        // Receives both the commit the edit was based on and the one the engine answered with,
        // which may be absent.
        auto applying = m_session.applyAutoCommitResult(commitId, std::get<1>(result));
        co_await std::move(applying);
    } catch (...) {
        AppLogger::warning(QString::fromLatin1(operation) + QStringLiteral(" failed"), std::current_exception());
    }
}

// The target index serves twice: as the place to move a current unit to, and as the place to
// insert the pending import if it has not been inserted yet.
QCoro::Task<void> SessionImportedAudio::moveImport(quint64 unitId, qint64 targetStateIndex)
{
    auto moving = changeImport("moveImport", unitId, targetStateIndex,
                               [unitId, targetStateIndex](VeskEditorHandlePtr h, uint64_t commit) {
                                   return h->moveUnitAndCommit(unitId, uint64_t(targetStateIndex), commit);
                               });
    co_await std::move(moving);
}

// Passes no index, so a unit that is still pending is dropped from the state rather than inserted.
QCoro::Task<void> SessionImportedAudio::removeImport(quint64 unitId)
{
    auto removing = changeImport("removeImport", unitId, std::nullopt, [unitId](VeskEditorHandlePtr h, uint64_t commit) {
        return h->removeUnitAndCommit(unitId, commit);
    });
    co_await std::move(removing);
}

// Takes the pending import out of the state. Without one it returns early, so no needless snapshot
// is emitted.
void SessionImportedAudio::cancelStagedAudio()
{
    if (!m_session.state().pendingImport)
        return;
    TranscriptEditChanges c;
    c.clearPendingImport = true;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

} // namespace corvane
