/*
 * Passes a session's audio, cut list and subtitle exports to the engine. An export first gets the
 * handle through requireHandle, then converts its Qt arguments to the engine's types and awaits
 * the engine's result. Nothing is caught on the way, and no session state is changed.
 */
#include "app/state/recording/session_exports.h"

#include "app/bridge/veskeditor_bridge/engine_api.h"
#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/engine_library.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/state/recording/session_core.h"

namespace corvane {

namespace {

// An absent id stays absent, since 0 would name a commit. Ids must not be negative, as the cast
// would wrap them to huge numbers.
std::optional<uint64_t> engineCommit(const std::optional<qint64> &commitId)
{
    return commitId ? std::optional<uint64_t>(uint64_t(*commitId)) : std::nullopt;
}

} // namespace

// The exports call this inside their coroutine bodies, so the exception is kept in the task and
// appears when the caller awaits it.
engine::VeskEditorHandlePtr SessionExports::requireHandle() const
{
    engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        throw engine::EngineStateError("Editor not initialized");
    return handle;
}

// targetLufs serves twice: its presence switches normalising on and its value is the target. So
// -16 passes true and -16, while none passes false and a 0.0 that only fills the place.
QCoro::Task<engine::NormalizedExportSource> SessionExports::exportNormalized(
    std::optional<ExportClipRangeMs> clipRange, std::optional<qint64> commitId, int bitDepth, int bitrateKbps,
    QString format, std::optional<double> targetLufs, QString outputPath, int sampleRate)
{
    const engine::VeskEditorHandlePtr handle = requireHandle();
    engine::ClipRangeMs range;
    if (clipRange)
        range = std::tuple<uint64_t, uint64_t>(uint64_t(clipRange->first), uint64_t(clipRange->second));
    // The handle-level method always normalises; the table call carries the switch.
    auto rendering = engine::EngineLibrary::instance().api().exportNormalized(
        *handle, engineCommit(commitId), targetLufs.has_value(), range, targetLufs.value_or(0.0), -1.0,
        outputPath.toStdString(), format.toStdString(), uint32_t(sampleRate), uint32_t(bitDepth),
        uint32_t(bitrateKbps));
    co_return co_await std::move(rendering);
}

QCoro::Task<engine::CutListExportResult> SessionExports::exportCutList(QString audioFileName,
                                                                       std::optional<qint64> commitId,
                                                                       QString timelinePath, QString videoPath,
                                                                       double fps)
{
    const engine::VeskEditorHandlePtr handle = requireHandle();
    // The engine takes the video path before the audio name, unlike this method. Both are strings,
    // so the compiler would not notice a swap.
    auto writing = handle->exportCutList(engineCommit(commitId), fps, videoPath.toStdString(),
                                         audioFileName.toStdString(), timelinePath.toStdString());
    co_return co_await std::move(writing);
}

QCoro::Task<int> SessionExports::exportSubtitles(std::optional<qint64> commitId, QString format, int wordsOnScreen,
                                                 QString outputPath, QMap<QString, QString> speakerColors)
{
    const engine::VeskEditorHandlePtr handle = requireHandle();
    engine::StringMap colours;
    for (auto it = speakerColors.cbegin(); it != speakerColors.cend(); ++it)
        colours.insert(it.key().toStdString(), it.value().toStdString());
    // The handle-level method always sends "srt"; the table call carries the format.
    auto writing = engine::EngineLibrary::instance().api().exportSubtitles(
        *handle, engineCommit(commitId), format.toStdString(), outputPath.toStdString(), uint32_t(wordsOnScreen),
        colours);
    // The engine's count is narrowed to int for the caller.
    co_return int(co_await std::move(writing));
}

} // namespace corvane
