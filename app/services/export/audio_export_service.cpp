/*
 * Runs one audio export from the first toast to the final one and keeps the popup's progress state
 * in step. runEngineExport starts the poll, renders to a temporary path while the project is held,
 * then moves the file into place, reports a failure or hands over to finishCancelled. A cancel
 * travels separately: cancelWithConfirmation asks, requestCancel sets m_cancelRequested and tells
 * the engine, and the waiting run reads that flag once the render returns. m_handle must be set
 * before the toast is shown, since both the close button and the engine cancel depend on it.
 */
#include "app/services/export/audio_export_service.h"

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/export/export_ui.h"
#include "app/services/performance_service.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_exports.h"
#include "app/utils/timer_release.h"
#include "corvane/clock.h"
#include "corvane/live_guard.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace corvane {

ExportProgressModel::ExportProgressModel(ExportUi &ui, TimerFactory &timers, QObject *parent)
    : QObject(parent), m_ui(ui), m_timers(timers)
{
    // Ties the toast to the model, so a setProgress call that changes the value updates both the
    // popup's listeners and the UI.
    connect(this, &ExportProgressModel::progressChanged, this, [this](double p) { m_ui.setProgress(p); });
}

ExportProgressModel::~ExportProgressModel() = default;

void ExportProgressModel::beginPreparing()
{
    setProgress(0.0);
    setPreparing(true);
    setExporting(true);
}

// Resets only what is shown; a running poll or render is not stopped here.
void ExportProgressModel::cancelExportUi()
{
    m_ui.dismissProgressToast();
    setProgress(0.0);
    setPreparing(false);
    setExporting(false);
}

void ExportProgressModel::startProgressPoll(engine::VeskEditorHandlePtr handle, double factor, double ceiling)
{
    // Dropping the old timer first keeps at most one poll alive, and a null handle leaves polling
    // off.
    releaseTimer(m_progressTimer);
    if (!handle)
        return;
    const LiveGuard self(this);
    m_progressTimer = m_timers.periodic(progressPoll, [self, handle, factor, ceiling] {
        // The lambda captures nothing and takes its values as parameters, which live in the
        // coroutine frame; captures would die with the timer callback if the timer were released
        // during the await.
        [](LiveGuard<ExportProgressModel> self, engine::VeskEditorHandlePtr handle, double factor,
           double ceiling) -> QCoro::Task<void> {
            // A failed reading is swallowed, since the next tick asks again and the render reports
            // its own errors.
            try {
                auto reading = handle->getExportProgress();
                // With factor 0.5 and ceiling 0.5, a reading of 0.8 gives 0.4 and one of 1.2 is
                // cut to 0.5. Ticks can overlap, so a late, smaller answer is dropped below.
                const double value = std::clamp(co_await std::move(reading) * factor, 0.0, ceiling);
                // A poll answered after the render ended changes nothing.
                if (self && self->m_progressTimer && value > self->progress())
                    self->setProgress(value);
            } catch (...) {
            }
        }(self, handle, factor, ceiling);
    });
}

void ExportProgressModel::stopProgressPoll()
{
    releaseTimer(m_progressTimer);
}

void ExportProgressModel::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    // Stored before the signal, so a slot that calls progress() reads the new value.
    m_progress = progress;
    emit progressChanged(progress);
}

void ExportProgressModel::setExporting(bool exporting)
{
    if (exporting == m_isExporting)
        return;
    m_isExporting = exporting;
    emit isExportingChanged(exporting);
}

void ExportProgressModel::setPreparing(bool preparing)
{
    if (preparing == m_isPreparing)
        return;
    m_isPreparing = preparing;
    emit isPreparingChanged(preparing);
}

AudioExportService &AudioExportService::instance()
{
    static AudioExportService service(systemExportUi(), TimerFactory::system());
    return service;
}

AudioExportService::AudioExportService(ExportUi &ui, TimerFactory &timers, QObject *parent)
    : ExportProgressModel(ui, timers, parent)
{
}

AudioExportService::~AudioExportService() = default;

bool AudioExportService::isCancelledError(const QString &errorText)
{
    // Cancellation is recognised by this text alone, so it must match the engine's wording, case
    // included.
    return errorText.contains(QStringLiteral("Export render cancelled"));
}

bool AudioExportService::isCancelledError(const std::exception_ptr &error)
{
    return isCancelledError(LogText(error).text());
}

void AudioExportService::showProgressToast()
{
    // Without a handle there is nothing to cancel, so the toast gets an empty close callback.
    std::function<void()> onClose;
    if (m_handle)
        onClose = [this] { cancelWithConfirmation(); };
    m_ui.showProgressToast(QStringLiteral("Exporting audio…"), progress(), std::move(onClose));
}

QCoro::Task<void> AudioExportService::runEngineExport(std::optional<ExportClipRangeMs> clipRange,
                                                      std::optional<qint64> commitId, TranscriptEditCubit *session,
                                                      int bitDepth, int bitrateKbps,
                                                      std::optional<double> targetLufs, QString format,
                                                      QString outputPath, int sampleRate)
{
    // The service may be destroyed during the await, so the guard is tested before members are
    // touched again.
    const LiveGuard guard(this);
    setProgress(0.0);
    setPreparing(false);
    setExporting(true);
    // Cleared for each run; a flag left from an earlier cancel would discard this render.
    m_cancelRequested = false;
    m_closeConfirm = nullptr;

    const QPointer<TranscriptEditCubit> alive(session);
    m_handle = session ? session->editorHandle() : nullptr;
    // The render never writes the chosen file itself.
    const QString renderPath = temporaryExportPathBeside(outputPath);
    showProgressToast();

    startProgressPoll(m_handle, 1.0, 1.0);

    try {
        auto rendering = VeskEditorService::holdProjectDuring(
            [alive, clipRange, commitId, bitDepth, bitrateKbps, format, targetLufs, renderPath, sampleRate]() {
                return PerformanceService::instance().trackExport(
                    format,
                    [alive, clipRange, commitId, bitDepth, bitrateKbps, format, targetLufs, renderPath,
                     sampleRate]() -> QCoro::Task<engine::NormalizedExportSource> {
                        // A null session, or one destroyed before the render starts, ends as a
                        // failed export.
                        if (!alive)
                            throw engine::EngineStateError("Editor not initialized");
                        auto exporting = alive->exports().exportNormalized(clipRange, commitId, bitDepth, bitrateKbps,
                                                                            format, targetLufs, renderPath, sampleRate);
                        co_return co_await std::move(exporting);
                    });
            });
        co_await std::move(rendering);
        if (!guard)
            co_return;
        stopProgressPoll();
        // A cancel wins even if the render finished anyway: the temporary file is deleted and the
        // chosen one stays untouched.
        if (m_cancelRequested) {
            finishCancelled(renderPath);
            m_handle.reset();
            co_return;
        }
        // Comes before the success toast, so an exception from the move is reported as a failure.
        moveExportIntoPlace(renderPath, outputPath);
        setProgress(1.0);
        closeConfirmation();
        m_ui.dismissProgressToast();
        setPreparing(false);
        setExporting(false);
        m_ui.showToast(QStringLiteral("Export successful!"), EditorToastKind::success);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!guard)
            co_return;
        stopProgressPoll();
        // Either sign is enough: the flag covers any error after a requested cancel, the text a
        // cancellation that was not requested here.
        if (!m_cancelRequested && !isCancelledError(error)) {
            closeConfirmation();
            m_ui.dismissProgressToast();
            setPreparing(false);
            setExporting(false);
            deleteExportFile(renderPath);
            AppLogger::error(QStringLiteral("Error exporting audio"), error);
            m_ui.showToast(QStringLiteral("Export failed"), EditorToastKind::error);
        } else {
            finishCancelled(renderPath);
        }
    }
    m_handle.reset();
}

void AudioExportService::cancelWithConfirmation()
{
    // Ignores clicks once a cancel is requested, when nothing is exporting, or while the question
    // is open.
    if (m_cancelRequested || !isExporting() || m_confirmOpen)
        return;
    if (!m_ui.canConfirm()) {
        requestCancel();
        return;
    }
    m_ui.dismissProgressToast();
    m_confirmOpen = true;
    [](LiveGuard<AudioExportService> self) -> QCoro::Task<void> {
        // Keeps the dialog's close function, so a render that ends first can take the question
        // down.
        auto asking = self->m_ui.confirmCancel([self](std::function<void()> close) {
            if (self)
                self->m_closeConfirm = std::move(close);
        });
        const std::optional<bool> answer = co_await std::move(asking);
        if (!self)
            co_return;
        self->m_confirmOpen = false;
        self->m_closeConfirm = nullptr;
        // A dialog closed without an answer counts as no, and the toast returns at the current
        // progress if the export still runs.
        if (answer.value_or(false))
            self->requestCancel();
        else if (self->isExporting() && !self->m_cancelRequested)
            self->showProgressToast();
    }(LiveGuard(this));
}

void AudioExportService::requestCancel()
{
    if (m_cancelRequested || !isExporting())
        return;
    // Set before the engine call, so the run still ends as cancelled if that call throws or there
    // is no handle.
    m_cancelRequested = true;
    m_ui.dismissProgressToast();
    if (!m_handle)
        return;
    try {
        m_handle->cancelExportRender();
    } catch (...) {
        AppLogger::warning(QStringLiteral("cancelExportRender failed"), std::current_exception());
    }
}

void AudioExportService::closeConfirmation()
{
    if (!m_closeConfirm)
        return;
    // Moved out and cleared before the call, so a nested closeConfirmation finds nothing to close.
    const std::function<void()> close = std::move(m_closeConfirm);
    m_closeConfirm = nullptr;
    close();
}

void AudioExportService::finishCancelled(const QString &renderPath)
{
    // The question goes first, as it no longer applies. The existence test avoids a warning when
    // the render stopped before creating its file.
    closeConfirmation();
    // Only the render's own file goes; the chosen file was never written.
    if (QFileInfo::exists(renderPath) && !deleteExportFile(renderPath))
        AppLogger::warning(QStringLiteral("Failed to delete cancelled export"));
    m_ui.dismissProgressToast();
    setProgress(0.0);
    setPreparing(false);
    setExporting(false);
    m_ui.showToast(QStringLiteral("Export cancelled"), EditorToastKind::info);
}

} // namespace corvane
