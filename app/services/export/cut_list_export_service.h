#pragma once

#include "app/app_export.h"
#include "app/services/export/audio_export_service.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace corvane {

// Writes a timeline bundle into a folder: a normalised WAV of the edit
// (−14 LUFS, 24-bit, 48 kHz), an OpenTimelineIO timeline that cuts the
// source video to match, and a read-me. The WAV is rendered beside its final
// name and moved there once the timeline is written. When a file of the
// bundle's name is already in the folder, the bundle takes the next free
// name ("Ep (2)") instead of replacing it.
class CORVANE_APP_EXPORT CutListExportService : public ExportProgressModel {
    Q_OBJECT
public:
    static constexpr double wavTargetLufs = -14.0;

    static CutListExportService &instance();
    CutListExportService(ExportUi &ui, TimerFactory &timers, QObject *parent = nullptr);
    ~CutListExportService() override;

    QCoro::Task<void> runBundleExport(QString name, std::optional<qint64> commitId, TranscriptEditCubit *session,
                                      QString folder, QString videoPath, double fps);
    // "Timeline exported (12 clips, 1 generated-audio gap)".
    static QString summaryMessage(int clipCount, int gapCount);
    // The read-me written beside the timeline, one line feed after each line.
    static QString readMeText(const QString &name);
    static QString readMeFileName(const QString &name) { return name + QStringLiteral(" - READ ME.txt"); }
};

} // namespace corvane
