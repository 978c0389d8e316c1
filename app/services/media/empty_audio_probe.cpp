/*
 * Decides whether an imported file is empty, from its size first and from the engine's probe only
 * for WAV files, and supplies the message for a refusal.
 */
#include "app/services/media/empty_audio_probe.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_runtime.h"

#include <QFileInfo>

namespace corvane {

QString emptyAudioImportDetail(const QString &fileName)
{
    return u'"' + fileName
        + QStringLiteral("\" contains no audio samples. Check the export on the device or app it came from, then "
                         "import it again.");
}

QCoro::Task<std::optional<engine::AudioMetadata>> engineAudioMetadataProbe(QString path)
{
    // The engine library has to be ready before the probe is called. An exception from either step
    // goes to the caller.
    auto starting = VeskEditorRuntime::ensureInitialized();
    co_await std::move(starting);
    auto probing = engine::VeskEditorHandle::probeAudioMetadata(path.toStdString());
    co_return co_await std::move(probing);
}

QCoro::Task<bool> importedAudioIsEmpty(QString path, QString extension)
{
    try {
        const QFileInfo info(path);
        const qint64 size = info.size();
        // Settled without starting the engine.
        if (size == 0)
            co_return true;
        if (extension.compare(QStringLiteral("wav"), Qt::CaseInsensitive) != 0)
            co_return false;
        auto probing = engineAudioMetadataProbe(path);
        const std::optional<engine::AudioMetadata> probe = co_await std::move(probing);
        // Every condition must hold. An unknown codec or a missing duration proves nothing, and
        // the size limit keeps a large WAV that merely probes as zero seconds from being called
        // empty: 8192 bytes can still be, 8193 cannot.
        co_return probe && probe->codec != "unknown" && probe->durationSeconds && *probe->durationSeconds == 0.0
            && size <= emptyWavByteLimit;
    } catch (...) {
        AppLogger::warning(QStringLiteral("Empty-audio check skipped for ") + path + QStringLiteral(": ")
                           + LogText(std::current_exception()).text());
        co_return false;
    }
}

} // namespace corvane
