#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace corvane {

class SessionCore;

// A stretch of the composition in milliseconds: start, end.
using ExportClipRangeMs = std::pair<qint64, qint64>;

// The three engine exports on the session's handle. Each fails with the
// state error "Editor not initialized" without a handle; engine failures
// pass to the caller.
class CORVANE_APP_EXPORT SessionExports {
public:
    explicit SessionExports(SessionCore &session) : m_session(session) {}

    // `targetLufs` none: the render keeps its own loudness.
    QCoro::Task<engine::NormalizedExportSource> exportNormalized(std::optional<ExportClipRangeMs> clipRange,
                                                                 std::optional<qint64> commitId, int bitDepth,
                                                                 int bitrateKbps, QString format,
                                                                 std::optional<double> targetLufs, QString outputPath,
                                                                 int sampleRate);
    QCoro::Task<engine::CutListExportResult> exportCutList(QString audioFileName, std::optional<qint64> commitId,
                                                           QString timelinePath, QString videoPath, double fps);
    // `format` is "srt" or "txt"; answers the engine's count of cues.
    QCoro::Task<int> exportSubtitles(std::optional<qint64> commitId, QString format, int wordsOnScreen,
                                     QString outputPath, QMap<QString, QString> speakerColors);

private:
    engine::VeskEditorHandlePtr requireHandle() const;

    SessionCore &m_session;
};

} // namespace corvane
