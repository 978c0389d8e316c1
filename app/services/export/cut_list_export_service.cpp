/*
 * Builds a timeline bundle by running two engine exports in a row under one project hold and then
 * writing the read-me. runBundleExport settles the name first, since the file names and the texts
 * inside them derive from it. The WAV is rendered to a temporary path, the timeline is written
 * against the WAV's final name, and a rename then makes that name real. The progress state and the
 * toast are set at the start and cleared on both the success and the failure path. The service and
 * the session can each go away while a step is awaited, so both are checked again before they are
 * used.
 */
#include "app/services/export/cut_list_export_service.h"

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/export/export_names.h"
#include "app/services/export/export_ui.h"
#include "app/services/performance_service.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_exports.h"
#include "corvane/clock.h"
#include "corvane/live_guard.h"

#include <QDir>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>

namespace corvane {

namespace {

const QString kOtioSite = QStringLiteral("https://opentimeline.io");

} // namespace

CutListExportService &CutListExportService::instance()
{
    // Built on the first call with the system UI and timers. The constructor takes both as
    // arguments, so another instance can run with different ones.
    static CutListExportService service(systemExportUi(), TimerFactory::system());
    return service;
}

CutListExportService::CutListExportService(ExportUi &ui, TimerFactory &timers, QObject *parent)
    : ExportProgressModel(ui, timers, parent)
{
}

CutListExportService::~CutListExportService() = default;

// The gap part appears only from one gap up, and each count picks its own plural: 1 and 0 give
// "Timeline exported (1 clip)", 12 and 2 give "Timeline exported (12 clips, 2 generated-audio
// gaps)".
QString CutListExportService::summaryMessage(int clipCount, int gapCount)
{
    QString text = QStringLiteral("Timeline exported (") + QString::number(clipCount) + QStringLiteral(" clip")
        + (clipCount == 1 ? QString() : QStringLiteral("s"));
    if (gapCount >= 1)
        text += QStringLiteral(", ") + QString::number(gapCount) + QStringLiteral(" generated-audio gap")
            + (gapCount == 1 ? QString() : QStringLiteral("s"));
    return text + u')';
}

// The name goes into the text as it stands, so it has to be the one the .wav and .otio files were
// written under, not the name the user typed.
QString CutListExportService::readMeText(const QString &name)
{
    // Forty horizontal box-drawing characters. They lie outside ASCII, as does the ellipsis
    // further down, which is why the caller writes the text as UTF-8.
    const QString rule(40, QChar(0x2500));
    // The quotation marks are part of the value, so the sentences below insert it without adding
    // their own.
    const QString wav = u'"' + name + QStringLiteral(".wav\"");
    const QStringList lines{
        QStringLiteral("WHAT'S IN THIS FOLDER"),
        QString(),
        QStringLiteral("- ") + name + QStringLiteral(".otio: the edit as an OpenTimelineIO timeline"),
        QStringLiteral("- ") + name + QStringLiteral(".wav: the finished, edited audio"),
        QString(),
        QStringLiteral("The timeline references your ORIGINAL video by file path, so keep the video nearby (or relink "
                       "it when your editor prompts). The .otio holds cut points only, with no media embedded. "
                       "Removed sections collapse the timeline; generated audio (TTS, music) shows up as gaps over "
                       "the video. After importing, mute or remove the video clip's own audio so you only hear ")
            + wav + u'.',
        QString(),
        QStringLiteral("OpenTimelineIO (.otio) is an open interchange format supported across most editors. More "
                       "info: ")
            + kOtioSite,
        QString(),
        rule,
        QStringLiteral("DaVinci Resolve  (opens .otio directly)"),
        rule,
        QStringLiteral("1. Create a NEW, empty project so the timeline keeps this edit's frame rate (importing into an "
                       "existing project can re-conform the clips and drift)."),
        QStringLiteral("2. File > Import > Timeline… and choose \"") + name + QStringLiteral(".otio\"."),
        QStringLiteral("3. Relink to your original video and ") + wav + QStringLiteral(" if prompted."),
        QStringLiteral("4. Mute or delete the video's auto-linked audio; keep the ") + wav + QStringLiteral(" track."),
        QString(),
        rule,
        QStringLiteral("Final Cut Pro / Adobe Premiere Pro"),
        rule,
        QStringLiteral("These don't open .otio directly. The easiest route is to import the .otio into DaVinci Resolve "
                       "(free), then export the timeline as XML (Final Cut) or AAF (Premiere) and open that in your "
                       "editor."),
        QStringLiteral("Either way, relink media if prompted, then mute/remove the video's own audio and keep ") + wav
            + u'.',
    };
    QString text;
    for (const QString &line : lines)
        text += line + u'\n';
    return text;
}

// The strings are taken by value, so they live in the coroutine across each wait. The name is
// sanitized before it is cut, because sanitizing can lengthen it ("CON" becomes "CON export"), and
// the search for a free name comes last because it must test the final spelling. A failure inside
// the try block ends in a log entry and a toast; it is not passed on to whoever awaits the task.
QCoro::Task<void> CutListExportService::runBundleExport(QString name, std::optional<qint64> commitId,
                                                        TranscriptEditCubit *session, QString folder,
                                                        QString videoPath, double fps)
{
    // Turns false once this service is destroyed. After a wait it has to be tested before any
    // member is touched, m_ui included.
    const LiveGuard guard(this);
    // The popup hands over a clean name; the name is cleaned again here for any
    // other caller, and moved aside from a bundle already in the folder, whose
    // files this export did not make and never overwrites.
    const QString safeName = freeBundleName(
        folder, truncateToUnits(sanitizeExportFileName(name, QStringLiteral("timeline")), exportNameMaxUnits));
    setProgress(0.0);
    setPreparing(false);
    setExporting(true);
    // Closing the toast only hides it: the callback stops nothing, and the result toast still
    // follows at the end.
    m_ui.showProgressToast(QStringLiteral("Exporting timeline…"), 0.0, [this] { m_ui.dismissProgressToast(); });

    const QDir dir(folder);
    const QString wavName = safeName + QStringLiteral(".wav");
    const QString wavPath = dir.filePath(wavName);
    const QString otioPath = dir.filePath(safeName + QStringLiteral(".otio"));
    // Lies in the same folder as the final WAV, so the later move is a plain rename within one
    // directory.
    const QString renderPath = temporaryExportPathBeside(wavPath);

    // Becomes null when the session is destroyed. It is null from the start when no session was
    // given; the first check below then throws and the export ends as an ordinary failure.
    const QPointer<TranscriptEditCubit> alive(session);
    // The WAV render fills the bar to 95 %.
    startProgressPoll(session ? session->editorHandle() : nullptr, 0.95, 0.95);

    try {
        // The render and the cut list run inside the same callback, so both are made during one
        // hold of the project. The callback works on copies and the two guards instead of using
        // this directly.
        auto exporting = VeskEditorService::holdProjectDuring(
            [guard, alive, commitId, renderPath, wavName, wavPath, otioPath,
             videoPath, fps]() -> QCoro::Task<engine::CutListExportResult> {
                if (!alive)
                    throw engine::EngineStateError("Editor not initialized");
                // Only the WAV render goes through trackExport; writing the timeline is left out
                // of that measurement.
                auto rendering = PerformanceService::instance().trackExport(
                    QStringLiteral("cutlist-wav"), [alive, commitId, renderPath]() -> QCoro::Task<engine::NormalizedExportSource> {
                        if (!alive)
                            throw engine::EngineStateError("Editor not initialized");
                        // Writes to the temporary path, so a render that breaks off leaves nothing
                        // under the bundle's own WAV name. Both this and the cut list get the same
                        // commitId, which keeps the audio and the cuts on the same edit.
                        auto exporting = alive->exports().exportNormalized(std::nullopt, commitId, 24, 0,
                                                                            QStringLiteral(".wav"), wavTargetLufs,
                                                                            renderPath, 48000);
                        co_return co_await std::move(exporting);
                    });
                // The returned source is not needed: the file at renderPath is the result.
                co_await std::move(rendering);
                // The polled share of the bar ends with the render. The service may have gone
                // meanwhile, and the files are still completed without it.
                if (guard)
                    guard->stopProgressPoll();
                // The render is a long wait in which the session can close, so the earlier check
                // no longer counts.
                if (!alive)
                    throw engine::EngineStateError("Editor not initialized");
                // Gets the bare final WAV name, not the temporary path, although no file of that
                // name exists yet.
                auto cutting = alive->exports().exportCutList(wavName, commitId, otioPath, videoPath, fps);
                const engine::CutListExportResult result = co_await std::move(cutting);
                // Comes after the timeline so that a failed cut list never leaves a
                // finished-looking WAV behind. A failed move throws and is handled like a failed
                // render.
                moveExportIntoPlace(renderPath, wavPath);
                co_return result;
            });
        const engine::CutListExportResult result = co_await std::move(exporting);
        // With the service gone the WAV and the timeline are already in place, but there is no UI
        // left to report to and the read-me is not written.
        if (!guard)
            co_return;
        // QSaveFile puts the file under its name only on commit, so a half-written read-me never
        // shows up. A failure in opening, writing or committing is only logged, because the
        // timeline and the audio are complete without it.
        QSaveFile readMe(dir.filePath(readMeFileName(safeName)));
        if (!readMe.open(QIODevice::WriteOnly) || readMe.write(readMeText(safeName).toUtf8()) < 0 || !readMe.commit())
            AppLogger::warning(QStringLiteral("OTIO README write failed"), readMe.errorString());
        setProgress(1.0);
        m_ui.dismissProgressToast();
        setPreparing(false);
        setExporting(false);
        m_ui.showToast(summaryMessage(int(result.clipCount), int(result.generatedAudioGapCount)),
                       EditorToastKind::success);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!guard)
            co_return;
        // A failure before or during the render arrives here with the poll still running.
        stopProgressPoll();
        m_ui.dismissProgressToast();
        setPreparing(false);
        setExporting(false);
        // Only the render's own file goes: a same-named WAV already in the folder stays.
        deleteExportFile(renderPath);
        AppLogger::error(QStringLiteral("Error exporting cut list"), error);
        m_ui.showToast(QStringLiteral("Timeline export failed"), EditorToastKind::error);
    }
}

} // namespace corvane
