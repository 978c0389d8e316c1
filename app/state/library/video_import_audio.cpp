/*
 * Binds the video import's audio work to the engine and holds the small rules around the temporary
 * WAV. Each engine call first awaits the runtime's start and then awaits the engine's own task, so
 * a failure of either reaches the awaiting caller as an exception. A caller takes a path from
 * here, has the conversion write to it, measures the result for silence and deletes the file;
 * deletion is a separate step that the conversion does not perform.
 */
#include "app/state/library/video_import_audio.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/utils/import_formats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace corvane {

VideoAudioTools VideoAudioTools::engine()
{
    VideoAudioTools tools;
    tools.probeAudioMetadata = [](QString path) -> QCoro::Task<std::optional<engine::AudioMetadata>> {
        {
            // The inner scope destroys the finished start-up task before the probe begins.
            auto starting = VeskEditorRuntime::ensureInitialized();
            co_await std::move(starting);
        }
        auto probing = engine::VeskEditorHandle::probeAudioMetadata(path.toStdString());
        std::optional<engine::AudioMetadata> metadata = co_await std::move(probing);
        co_return metadata;
    };
    tools.normalizeAudioToWorkingWav = [](QString input, QString output, QString jobId) -> QCoro::Task<void> {
        {
            auto starting = VeskEditorRuntime::ensureInitialized();
            co_await std::move(starting);
        }
        const std::string job = jobId.toStdString();
        // The failure is held back so that the job's record is forgotten after a failed conversion
        // as well as after a finished one; it is rethrown at the end.
        std::exception_ptr failure;
        try {
            auto converting = engine::VeskEditorHandle::normalizeAudioToWorkingWav(input.toStdString(),
                                                                                    output.toStdString(), job);
            co_await std::move(converting);
        } catch (...) {
            failure = std::current_exception();
        }
        // Nobody polls this job: its record goes as soon as it has ended.
        try {
            engine::VeskEditorHandle::forgetAudioJob(job);
        } catch (const std::exception &e) {
            // Only a warning, so a failed clean-up neither hides the conversion's own failure nor
            // turns a finished WAV into an error.
            AppLogger::warning(QStringLiteral("Failed to forget audio job ") + jobId, e);
        }
        if (failure)
            std::rethrow_exception(failure);
    };
    tools.probeChannelActivity = [](QString path,
                                    QString jobId) -> QCoro::Task<std::optional<engine::ChannelActivityInfo>> {
        {
            auto starting = VeskEditorRuntime::ensureInitialized();
            co_await std::move(starting);
        }
        auto probing = engine::VeskEditorHandle::probeChannelActivity(path.toStdString(), jobId.toStdString());
        std::optional<engine::ChannelActivityInfo> activity = co_await std::move(probing);
        co_return activity;
    };
    return tools;
}

bool isVideoImportExtension(const QString &extension)
{
    return importVideoExtensions().contains(extension);
}

QString temporaryImportWavPath()
{
    // The random UUID keeps imports running side by side from writing to one file. Only the name
    // is made here, not the file.
    return QDir::tempPath() + QStringLiteral("/import_") + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QStringLiteral(".wav");
}

bool extractedAudioIsSilent(const std::optional<engine::ChannelActivityInfo> &activity)
{
    // The missing measurement is tested first because the other two tests read through the
    // optional. For example, 48000 frames with the layout "all_dead" are silent, and so are 0
    // frames with whatever layout.
    return !activity || activity->frames == 0 || activity->layout == "all_dead";
}

void deleteTemporaryImportWav(const QString &path)
{
    // An empty path or a file that is already gone counts as done, without a warning.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        AppLogger::warning(QStringLiteral("Failed to delete temporary stripped audio"), file.errorString());
}

} // namespace corvane
