// The export popup's checks before an export, and the audio and the timeline
// export up to the hand-over to their service.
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
    // Not a coroutine itself: it passes the handler's task straight to the caller, so awaiting
    // runExport waits for the chosen export up to its hand-over.
    switch (m_exportType) {
    case ExportType::audio: return handleExportAudio();
    case ExportType::transcription: return handleExportTranscription();
    case ExportType::cutList: break;
    }
    // The timeline case leaves the switch to end here, so every path out of the function returns a
    // task.
    return handleExportCutList();
}

// The dialog deals in ints, so each ExportWarningAction goes in as its number and is cast back on
// return: applyAndExport travels as 2. Only actions listed here can come back, which is why
// preExportCheck never gets applyAndExport while canEdit is false.
QCoro::Task<ExportWarningAction> ExportPopup::showPendingEditsWarning()
{
    std::vector<ConfirmationAction<int>> actions;
    if (m_args.canEdit) {
        actions.push_back({QStringLiteral("Apply Recent Edits"), int(ExportWarningAction::applyAndExport), true});
    } else if (m_args.onEditBlocked) {
        // "View changes" is on: the edits cannot be applied from here.
        const auto notice = m_args.onEditBlocked;
        // The notice comes up before the question, which then offers only "Export Anyway" and
        // cancel.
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
    // There is no "Export Anyway" here: unsaved changes are either saved or the export stops,
    // unlike pending edits, which may be left out.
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

// Asks at most one question. Pending edits come first, and once they are dealt with the
// unsaved-changes dialog is skipped, even after "Export Anyway". Runs before the name and
// destination are asked, so a cancelled check costs the user nothing more.
QCoro::Task<ExportPopup::CheckOutcome> ExportPopup::preExportCheck()
{
    // The popup or the session can go away during any wait below. The guard and the local copies
    // live in the coroutine's frame, so they can still be read then, while members may be touched
    // only after the guard has been tested.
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
            // nothingToDo counts as success, since no edit is then missing from the export; any
            // other result but applied ends the export with a message from runServiceExport.
            const EditResult result = co_await std::move(applying);
            // Exporting the old state as if the edits were in would be a false success.
            if (result != EditResult::applied && result != EditResult::nothingToDo)
                co_return CheckOutcome::applyFailed;
            // Applied edits are saved without a second question. The save uses the local copy of
            // onSave, so it runs even if the popup closed while the edits were being applied; the
            // test at the return then stops the export itself.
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
    // Closing the dialog arrives as cancel, so it stops the export just as the button does.
    if (!self || action != ExportWarningAction::saveAndExport)
        co_return CheckOutcome::stop;
    auto saving = onSave();
    co_await std::move(saving);
    co_return self ? CheckOutcome::proceed : CheckOutcome::stop;
}

QCoro::Task<std::optional<QString>> ExportPopup::exportStartFolder()
{
    auto resolving = m_services.pickerDirectories->resolve(PickerScope::mediaExport);
    const std::optional<QString> remembered = co_await std::move(resolving);
    // No member is read after the wait, so no guard is needed here; the caller tests its own
    // before going on. The default folder is worked out even when a remembered one wins, because
    // value_or takes it as an ordinary argument.
    co_return remembered.value_or(defaultExportFolder());
}

QCoro::Task<std::optional<QString>> ExportPopup::askExportFile(QString title, QString stem, QString extension,
                                                               std::optional<QString> folder)
{
    const LiveGuard guard(this);
    PickerDirectoryStore *pickers = m_services.pickerDirectories;
    // The panel wants extensions without the dot, while the suggested name needs it: stem "Talk"
    // with ".wav" suggests "Talk.wav" and allows "wav".
    auto asking = m_services.savePanel(
        {std::move(title), stem + extension, {extension.startsWith(u'.') ? extension.mid(1) : extension}, folder});
    const std::optional<QString> chosen = co_await std::move(asking);
    if (!guard || !chosen || chosen->isEmpty())
        co_return std::nullopt;
    // The path is remembered as the user picked it, before the extension is enforced; a cancelled
    // panel leaves the remembered folder as it was.
    pickers->rememberFile(PickerScope::mediaExport, *chosen);
    co_return ensureExportPathExtension(*chosen, extension);
}

QCoro::Task<std::optional<QString>> ExportPopup::askTimelineFolder(std::optional<QString> start)
{
    const LiveGuard guard(this);
    auto picking = m_services.pickFolder(std::move(start));
    const std::optional<QString> folder = co_await std::move(picking);
    // The guard has to be tested first, because m_videoPath is a member. The video is checked
    // again since it may have been detached while the panel was open, and prepare dereferences it
    // without a test of its own.
    if (!guard || !folder || folder->isEmpty() || !m_videoPath)
        co_return std::nullopt;
    m_services.pickerDirectories->rememberDirectory(PickerScope::mediaExport, *folder);
    co_return folder;
}

struct ExportPopup::ServiceExport {
    // Used only to show and take back the preparing state; the real work starts in the run that
    // prepare returns.
    ExportProgressModel *service = nullptr;
    // Heads the log line when preparing fails; the toast then says `failureMessage`.
    QString errorTitle;
    QString failureMessage;
    // The export's name from the file name field, read once the checks passed.
    std::function<QString()> name;
    // Where the export goes, asked from the folder the panel opens in.
    std::function<QCoro::Task<std::optional<QString>>(const QString &name, std::optional<QString> folder)>
        askDestination;
    // Reads everything the export needs while the popup is still open; the
    // returned run starts once it has closed.
    std::function<std::function<void()>(const QString &name, const QString &destination)> prepare;
};

// m_busy covers the time from the first check to the hand-over, the services cover the render
// after it. Either service blocks both kinds, so a running timeline export also holds back an
// audio export.
bool ExportPopup::exportRunning() const
{
    return m_busy || m_services.audio->isExporting() || m_services.cutList->isExporting();
}

// Takes the steps by value so that the callbacks stay in this coroutine's frame across the waits,
// after the handler that built them has returned. Each wait is followed by a guard test, because
// the callbacks read the popup's members.
QCoro::Task<void> ExportPopup::runServiceExport(ServiceExport steps)
{
    if (exportRunning())
        co_return;
    const LiveGuard guard(this);
    // Set before the first wait, so a second press of "Export" while a dialog is open returns at
    // the test above.
    m_busy = true;
    bool prepared = false;
    // Copied so that a failure can still be reported after the popup is gone, for instance when
    // run throws after dismiss.
    const auto toast = m_services.toast;
    try {
        auto checking = preExportCheck();
        const CheckOutcome outcome = co_await std::move(checking);
        if (!guard)
            co_return;
        if (outcome != CheckOutcome::proceed) {
            m_busy = false;
            if (outcome == CheckOutcome::applyFailed) {
                AppLogger::error(steps.errorTitle, QStringLiteral("the pending edits were not applied"));
                showToast(QStringLiteral("Your recent edits couldn't be applied, so nothing was exported."),
                          VeskToastType::error);
            }
            co_return;
        }
        const QString name = steps.name();
        auto starting = exportStartFolder();
        const std::optional<QString> folder = co_await std::move(starting);
        if (!guard)
            co_return;
        auto asking = steps.askDestination(name, folder);
        const std::optional<QString> destination = co_await std::move(asking);
        if (!guard)
            co_return;
        if (!destination) {
            // Cancelling the panel leaves the popup open and ready for another try.
            m_busy = false;
            co_return;
        }
        steps.service->beginPreparing();
        // Set only after beginPreparing returned, so a failure in the checks or the panels never
        // cancels the service's state.
        prepared = true;
        const std::function<void()> run = steps.prepare(name, *destination);
        m_busy = false;
        dismiss();
        // The service owns the work from here: its progress, its toast and its result.
        run();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Only an export this popup began preparing is taken back.
        if (prepared)
            steps.service->cancelExportUi();
        AppLogger::error(steps.errorTitle, error);
        toast({steps.failureMessage, std::nullopt, VeskToastType::error});
        if (guard)
            m_busy = false;
    }
}

QCoro::Task<void> ExportPopup::handleExportAudio()
{
    ServiceExport steps;
    steps.service = m_services.audio;
    steps.errorTitle = QStringLiteral("Error preparing export");
    steps.failureMessage = AppLocalizations::of(nullptr).exportFailed();
    steps.name = [this] {
        QString name = fileName().trimmed();
        if (name.isEmpty())
            name = defaultFileName();
        const bool clip = bool(m_args.clipRange);
        // Room for what follows the stem is reserved before clamping: 4 characters for ".wav" plus
        // 7 for " - clip" makes 11. The suffix is therefore never cut off, and a name already
        // ending in it does not get it twice.
        QString stem = clampExportStem(sanitizeExportFileName(name), int(m_formatText.size()) + (clip ? 7 : 0));
        if (clip && !stem.endsWith(QStringLiteral(" - clip")))
            stem += QStringLiteral(" - clip");
        return stem;
    };
    steps.askDestination = [this](const QString &stem, std::optional<QString> folder) {
        return askExportFile(QStringLiteral("Export Audio"), stem, m_formatText, std::move(folder));
    };
    steps.prepare = [this](const QString &, const QString &outputPath) -> std::function<void()> {
        const QString extension = m_formatText;
        const std::optional<double> targetLufs = parseLufs(m_loudnessText);
        const int sampleRate = parseSampleRate(m_sampleRateText);
        const bool wav = extension == QStringLiteral(".wav");
        // One text field holds either the bit depth or the bitrate, depending on the format, so it
        // is parsed only for the matching one; the other value is 0, and both are 0 for formats
        // other than .wav and .mp3.
        const int bitDepth = wav ? parseBitDepth(m_bitrateOrBitsText) : 0;
        const int bitrate = extension == QStringLiteral(".mp3") ? parseBitrateKbps(m_bitrateOrBitsText) : 0;
        std::optional<ExportClipRangeMs> range;
        if (m_args.clipRange)
            range = ExportClipRangeMs(m_args.clipRange->first, m_args.clipRange->second);
        const std::optional<qint64> commitId = exportCommitId();
        AudioExportService *audio = m_services.audio;
        TranscriptEditCubit *session = m_session.data();
        // Captures only the local copies above, not the popup, because it runs after dismiss. The
        // session pointer is null if the session has already gone.
        return [=] {
            audio->runEngineExport(range, commitId, session, bitDepth, bitrate, targetLufs, extension,
                                   outputPath, sampleRate);
        };
    };
    return runServiceExport(std::move(steps));
}

QCoro::Task<void> ExportPopup::handleExportCutList()
{
    // With an export already running the missing video is not mentioned; runServiceExport then
    // returns without a word.
    if (!exportRunning() && !m_videoPath) {
        showToast(QStringLiteral("Pick the original video file first"), VeskToastType::error);
        co_return;
    }
    ServiceExport steps;
    steps.service = m_services.cutList;
    steps.errorTitle = QStringLiteral("Error preparing cut list export");
    steps.failureMessage = QStringLiteral("Timeline export failed");
    steps.name = [this] {
        QString name = fileName().trimmed();
        if (name.isEmpty())
            name = defaultFileName();
        return truncateToUnits(sanitizeExportFileName(name, QStringLiteral("timeline")), exportNameMaxUnits);
    };
    // The name is ignored because the user picks a folder, not a file; it reaches the service
    // through prepare instead.
    steps.askDestination = [this](const QString &, std::optional<QString> start) {
        return askTimelineFolder(std::move(start));
    };
    steps.prepare = [this](const QString &name, const QString &folder) -> std::function<void()> {
        const QString video = *m_videoPath;
        const double fps = m_videoFps;
        const std::optional<qint64> commitId = exportCommitId();
        CutListExportService *cutList = m_services.cutList;
        TranscriptEditCubit *session = m_session.data();
        return [=] { cutList->runBundleExport(name, commitId, session, folder, video, fps); };
    };
    co_await runServiceExport(std::move(steps));
}

} // namespace corvane
