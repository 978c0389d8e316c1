// The editing session's steps that take several areas in turn: the tail of an
// opening, a composition switch and the playback order. The areas never reach
// each other; the session runs them one after another here and checks after
// every wait that it is still open (or, for the files an import wrote, that it
// still exists).
#include "app/state/recording/transcript_edit_cubit.h"

#include "app/app_config.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/state/recording/session_breaths.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_corrections.h"
#include "app/state/recording/session_edits.h"
#include "app/state/recording/session_healing.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_opening.h"
#include "app/state/recording/session_playback.h"
#include "app/state/recording/session_processing.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/session_source_effects.h"
#include "app/state/recording/session_speakers.h"

namespace corvane {

// ---- saving ----

void TranscriptEditCubit::saveDeferred()
{
    m_saving->notifySaveFailed();
    if (!closingOrClosed())
        m_saving->scheduleDebouncedSave();
}

SaveGate &TranscriptEditCubit::saveGate() { return m_saving->gate(); }

std::shared_ptr<EditorPersistenceService> TranscriptEditCubit::sharedPersistence() const
{
    return m_saving->sharedPersistence();
}

// ---- the opening ----

void TranscriptEditCubit::adoptEngineHandle(engine::VeskEditorHandlePtr handle)
{
    if (closingOrClosed())
        return;
    // Another handle: the plug-in hosts set up on the old one are gone with it.
    if (m_context.handle && m_context.handle != handle)
        m_processing->forgetHosts();
    m_context.handle = std::move(handle);
}

QCoro::Task<void> TranscriptEditCubit::recordImportedFiles(std::vector<engine::SavedFile> files,
                                                           SavedFilesTargets targets, QString deferredNote)
{
    const SessionWatch alive = watch();
    try {
        auto remember = [alive](const QString &id) {
            if (alive)
                alive->rememberOwnVeskprojFileId(id);
        };
        const auto persistence = m_saving->sharedPersistence(); // outlives a session destroyed meanwhile
        auto processing =
            persistence->processSavedFilesFromImport(std::move(files), remember, m_recordingId, std::move(targets));
        const std::optional<QString> projectFile = co_await std::move(processing);
        if (alive)
            alive->rememberOwnVeskprojFileId(projectFile);
    } catch (const SavedFileProcessingException &e) {
        // What stays deferred is retried by the next save, as after any save.
        noteDeferredSave(alive, deferredNote, e);
    }
}

QCoro::Task<void> TranscriptEditCubit::configureOpenedEngine(int generation, std::optional<QString> token)
{
    const SessionWatch alive = watch();
    const engine::VeskEditorHandlePtr handle = m_context.handle;
    auto parking = m_corrections->assertStemFillPark(handle);
    co_await std::move(parking);
    if (!alive || !openingCurrent(generation))
        co_return;
    if (const auto model = VeskEditorService::resolveEnhancementModelPath()) {
        auto setting = handle->setEnhancementModelPath(model->toStdString());
        co_await std::move(setting);
        if (!alive || !openingCurrent(generation))
            co_return;
        // The enhancer loads in the background; a failure only shows when it is used.
        [](engine::VeskEditorHandlePtr h) -> QCoro::Task<void> {
            try {
                co_await h->preloadEnhancer();
            } catch (const std::exception &e) {
                AppLogger::warning(QStringLiteral("preloadEnhancer failed: ") + QString::fromUtf8(e.what()));
            }
        }(handle);
        // The stems are made with the enhancement model: no model, nothing to follow.
        m_corrections->startStemStatusPolling();
    }
    // The engine asks for a fresh token whenever its speech requests need one.
    const QString apiBase = m_context.sync.apiBaseUrl.value_or(AppConfig::apiBaseUrl());
    engine::EngineCallback tokenSource = [alive, opening = m_opening.get()]()
        -> QCoro::Task<std::optional<std::string>> {
        if (!alive)
            co_return std::nullopt;
        auto asking = opening->getAuthToken();
        const std::optional<QString> fresh = co_await std::move(asking);
        if (!fresh)
            co_return std::nullopt;
        co_return fresh->toStdString();
    };
    std::optional<std::string> tokenText;
    if (token)
        tokenText = token->toStdString();
    auto configuring = handle->setTtsConfig(apiBase.toStdString(), tokenText, std::move(tokenSource));
    co_await std::move(configuring);
}

QCoro::Task<void> TranscriptEditCubit::finishOpening(int generation, bool projectPath)
{
    const SessionWatch alive = watch();
    const engine::VeskEditorHandlePtr handle = m_context.handle;
    if (!handle || !openingCurrent(generation))
        co_return;
    std::optional<qint64> active;
    try {
        auto asking = handle->getActiveCommitId();
        const auto id = co_await std::move(asking);
        if (id)
            active = qint64(*id);
    } catch (...) {
    }
    if (!alive || !openingCurrent(generation))
        co_return;
    RefreshOptions options;
    options.isLoading = false;
    options.currentCommitId = active;
    auto refreshing = emitRefreshedState(options);
    co_await std::move(refreshing);
    if (!alive || !openingCurrent(generation))
        co_return;
    if (projectPath && state().hasPendingEdits) {
        // The review picks up at the last pending group.
        auto listing = m_compositions->getPendingGroups();
        const auto groups = co_await std::move(listing);
        if (!alive || !openingCurrent(generation))
            co_return;
        if (!groups.empty()) {
            auto navigating = m_compositions->navigateToGroupAtIndex(int(groups.size()) - 1, false);
            co_await std::move(navigating);
            if (!alive || !openingCurrent(generation))
                co_return;
        }
    }
    auto detecting = m_healing->runDetectorStep(handle, generation);
    co_await std::move(detecting);
    if (alive && openingCurrent(generation))
        m_processing->scheduleEffectsAndVstSetup(generation);
}

std::function<void(const engine::DetectorRunResult &, const SavedFilesGeneration &)>
TranscriptEditCubit::detectorResultHandler()
{
    // A reload drains the detectors of the recording it replaces; their
    // result belongs to that recording and to the load it came with.
    const SessionWatch alive = watch();
    SessionHealing *healing = m_healing.get();
    return [alive, healing](const engine::DetectorRunResult &result, const SavedFilesGeneration &generation) {
        if (!alive)
            return;
        [](SessionWatch session, SessionHealing *healing, engine::DetectorRunResult r,
           SavedFilesGeneration g) -> QCoro::Task<void> {
            if (!session)
                co_return;
            auto persisting = healing->persistDetectorRunResult(std::move(r), std::move(g));
            co_await std::move(persisting);
        }(alive, healing, result, generation);
    };
}

void TranscriptEditCubit::healMissingAudio(QString errorText, int generation)
{
    // Audio that is still syncing may be fetched; the opening is retried then.
    [](SessionHealing *healing, QString text, int gen) -> QCoro::Task<void> {
        auto healing_ = healing->healMissingEngineAudio(std::move(text), gen);
        co_await std::move(healing_);
    }(m_healing.get(), std::move(errorText), generation);
}

// ---- a composition switch ----

QCoro::Task<void> TranscriptEditCubit::holdSavesForSwitch()
{
    // No save runs during a switch: the pending one is dropped, a running one
    // is waited for.
    m_saving->cancelTimer();
    return m_saving->gate().waitUntilIdle();
}

QCoro::Task<StepOutcome> TranscriptEditCubit::runCompositionSwitch(engine::VeskEditorHandlePtr handle,
                                                                   std::function<QCoro::Task<void>()> action)
{
    // A slow switch re-renders the source effects: it shows the dereverb
    // busy state and progress.
    auto switching =
        m_sourceEffects->runWithProgress(SessionSourceEffects::Render::dereverb, std::move(handle), std::move(action));
    const SessionSourceEffects::RenderOutcome rendered = co_await std::move(switching);
    const StepOutcome outcome{rendered.failure};
    co_return outcome;
}

// ---- source renders ----

QCoro::Task<EditResult> TranscriptEditCubit::setSpeakerGain(QString speaker, double gainDb)
{
    return m_mix->setSpeakerGain(std::move(speaker), gainDb);
}

QCoro::Task<void> TranscriptEditCubit::refreshBreathsAfterRender(engine::VeskEditorHandlePtr handle, int generation)
{
    const SessionWatch alive = watch();
    auto reading = m_breaths->readAfterRender(std::move(handle), generation);
    const std::optional<TranscriptEditChanges> changes = co_await std::move(reading);
    if (changes && alive)
        emitSnapshot(state().copyWith(*changes));
}

// ---- playback and the breath preview ----

QCoro::Task<void> TranscriptEditCubit::stopPlayback() { return m_playback->stopPlayback(); }
void TranscriptEditCubit::startPlaybackPolling() { m_playback->startPlaybackPolling(); }
void TranscriptEditCubit::stopPlaybackPolling() { m_playback->stopPlaybackPolling(); }
void TranscriptEditCubit::cancelBreathPreview() { m_breaths->cancelBreathPreview(); }

void TranscriptEditCubit::playbackStopped()
{
    // A breath preview ends with the playback that carried it; one still
    // starting (no stop timer yet) goes on.
    if (m_breaths->previewRunning())
        m_breaths->cancelBreathPreview();
}

void TranscriptEditCubit::selectGroup(std::optional<quint64> groupId) { m_compositions->selectGroup(groupId); }
void TranscriptEditCubit::notifySpeakerLinksChanged() { m_speakers->notifySpeakerLinksChanged(); }
bool TranscriptEditCubit::applyingAutoLevel() const { return m_sourceEffects->applyingAutoLevel(); }
void TranscriptEditCubit::notifyNewCompositionCreated(qint64 commitId) { m_edits->notifyNewCompositionCreated(commitId); }

} // namespace corvane
