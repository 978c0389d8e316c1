// The export popup's checks before an export and the audio export.
#include "app/views/overlays/export_popup.h"

#include "app/l10n/app_localizations.h"
#include "app/services/app_logger.h"
#include "app/services/export/audio_export_service.h"
#include "app/services/export/cut_list_export_service.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/views/overlays/export_options.h"
#include "app/views/overlays/export_popup_look.h"
#include "corvane/live_guard.h"
#include "editor_ui/views/dialogs.h"

namespace corvane {

using namespace ui;

// ---- Exports ---------------------------------------------------------------

QCoro::Task<void> ExportPopup::runExport()
{
    switch (m_exportType) {
    case ExportType::audio: return handleExportAudio();
    case ExportType::transcription: return handleExportTranscription();
    case ExportType::cutList: break;
    }
    return handleExportCutList();
}

QCoro::Task<ExportWarningAction> ExportPopup::showPendingEditsWarning()
{
    std::vector<ConfirmationAction<int>> actions;
    if (m_args.canEdit) {
        actions.push_back({QStringLiteral("Apply Recent Edits"), int(ExportWarningAction::applyAndExport), true});
    } else if (m_args.onEditBlocked) {
        // "View changes" is on: the edits cannot be applied from here.
        const auto notice = m_args.onEditBlocked;
        notice();
    }
    actions.push_back({QStringLiteral("Export Anyway"), int(ExportWarningAction::exportAnyway)});
    actions.push_back({AppLocalizations::of(this).cancel(), int(ExportWarningAction::cancel)});
    auto asking = UIHelpers::showConfirmActions<int>(
        this, QStringLiteral("Unsaved edits"),
        QStringLiteral("You have unsaved edits. Apply them to include your latest changes in this export."),
        std::move(actions));
    const std::optional<int> answer = co_await std::move(asking);
    co_return answer ? ExportWarningAction(*answer) : ExportWarningAction::cancel;
}

QCoro::Task<ExportWarningAction> ExportPopup::showUnsavedChangesWarning()
{
    std::vector<ConfirmationAction<int>> actions{
        {AppLocalizations::of(this).cancel(), int(ExportWarningAction::cancel)},
        {AppLocalizations::of(this).saveAndExport(), int(ExportWarningAction::saveAndExport), true},
    };
    auto asking = UIHelpers::showConfirmActions<int>(
        this, QStringLiteral("Unsaved changes"),
        QStringLiteral("You have changes that haven't been saved yet. Save before exporting so the export reflects "
                       "your latest work."),
        std::move(actions), exportPopupLook().unsavedDialogWidth);
    const std::optional<int> answer = co_await std::move(asking);
    co_return answer ? ExportWarningAction(*answer) : ExportWarningAction::cancel;
}

QCoro::Task<ExportPopup::CheckOutcome> ExportPopup::preExportCheck()
{
    const LiveGuard self(this);
    const QPointer<TranscriptEditCubit> session = m_session;
    const auto onSave = m_args.onSave;
    if (!session)
        co_return CheckOutcome::proceed; // the export reports the missing session
    if (session->state().hasPendingEdits) {
        auto asking = showPendingEditsWarning();
        const ExportWarningAction action = co_await std::move(asking);
        if (!self || !session || action == ExportWarningAction::cancel)
            co_return CheckOutcome::stop;
        if (action == ExportWarningAction::applyAndExport) {
            auto applying = session->acceptPendingEdits();
            const EditResult result = co_await std::move(applying);
            // Exporting the old state as if the edits were in would be a false success.
            if (result != EditResult::applied && result != EditResult::nothingToDo)
                co_return CheckOutcome::applyFailed;
            if (onSave) {
                auto saving = onSave();
                co_await std::move(saving);
            }
        }
        co_return self ? CheckOutcome::proceed : CheckOutcome::stop;
    }
    if (!onSave)
        co_return CheckOutcome::proceed;
    auto checking = session->hasUnsavedChanges();
    const bool unsaved = co_await std::move(checking);
    if (!self)
        co_return CheckOutcome::stop;
    if (!unsaved)
        co_return CheckOutcome::proceed;
    auto asking = showUnsavedChangesWarning();
    const ExportWarningAction action = co_await std::move(asking);
    if (!self || action != ExportWarningAction::saveAndExport)
        co_return CheckOutcome::stop;
    auto saving = onSave();
    co_await std::move(saving);
    co_return self ? CheckOutcome::proceed : CheckOutcome::stop;
}

QCoro::Task<void> ExportPopup::handleExportAudio()
{
    AudioExportService *audio = m_services.audio;
    if (m_busy || audio->isExporting() || m_services.cutList->isExporting())
        co_return;
    const LiveGuard guard(this);
    m_busy = true;
    bool prepared = false;
    const auto toast = m_services.toast;
    try {
        auto checking = preExportCheck();
        const CheckOutcome outcome = co_await std::move(checking);
        if (!guard)
            co_return;
        if (outcome != CheckOutcome::proceed) {
            m_busy = false;
            if (outcome == CheckOutcome::applyFailed) {
                AppLogger::error(QStringLiteral("Error preparing export"), QStringLiteral("the pending edits were not applied"));
                showToast(QStringLiteral("Your recent edits couldn't be applied, so nothing was exported."),
                          VeskToastType::error);
            }
            co_return;
        }
        QString name = fileName().trimmed();
        if (name.isEmpty())
            name = defaultFileName();
        const QString extension = m_formatText;
        const bool clip = bool(m_args.clipRange);
        QString stem = clampExportStem(sanitizeExportFileName(name), int(extension.size()) + (clip ? 7 : 0));
        if (clip && !stem.endsWith(QStringLiteral(" - clip")))
            stem += QStringLiteral(" - clip");

        PickerDirectoryStore *pickers = m_services.pickerDirectories;
        auto resolving = pickers->resolve(PickerScope::mediaExport);
        const std::optional<QString> remembered = co_await std::move(resolving);
        if (!guard)
            co_return;
        const std::optional<QString> folder = remembered.value_or(defaultExportFolder());
        auto asking = m_services.savePanel({QStringLiteral("Export Audio"), stem + extension,
                                            {extension.startsWith(u'.') ? extension.mid(1) : extension}, folder});
        const std::optional<QString> chosen = co_await std::move(asking);
        if (!guard)
            co_return;
        if (!chosen || chosen->isEmpty()) {
            m_busy = false;
            co_return;
        }
        pickers->rememberFile(PickerScope::mediaExport, *chosen);
        const QString outputPath = ensureExportPathExtension(*chosen, extension);

        audio->beginPreparing();
        prepared = true;
        // Everything the render needs is read before the popup closes.
        const std::optional<double> targetLufs = parseLufs(m_loudnessText);
        const int sampleRate = parseSampleRate(m_sampleRateText);
        const bool wav = extension == QStringLiteral(".wav");
        const int bitDepth = wav ? parseBitDepth(m_bitrateOrBitsText) : 0;
        const int bitrate = extension == QStringLiteral(".mp3") ? parseBitrateKbps(m_bitrateOrBitsText) : 0;
        std::optional<ExportClipRangeMs> range;
        if (m_args.clipRange)
            range = ExportClipRangeMs(m_args.clipRange->first, m_args.clipRange->second);
        const std::optional<qint64> commitId = exportCommitId();
        TranscriptEditCubit *session = m_session.data();
        m_busy = false;
        dismiss();
        // The service owns the render, its toast and its result.
        audio->runEngineExport(range, commitId, session, bitDepth, bitrate, targetLufs, extension, outputPath,
                               sampleRate);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Only an export this popup began preparing is taken back.
        if (prepared)
            audio->cancelExportUi();
        AppLogger::error(QStringLiteral("Error preparing export"), error);
        toast({AppLocalizations::of(nullptr).exportFailed(), std::nullopt, VeskToastType::error});
        if (guard)
            m_busy = false;
    }
}

} // namespace corvane
