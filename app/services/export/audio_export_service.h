#pragma once

#include "app/app_export.h"
#include "app/state/recording/session_exports.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class ExportUi;
class Timer;
class TimerFactory;
class TranscriptEditCubit;

// What an export service shows the export popup: progress 0..1 and whether
// an export is being prepared or runs; and the engine's progress polled
// into it every 100 ms while a render runs.
class CORVANE_APP_EXPORT ExportProgressModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds progressPoll{100};

    ExportProgressModel(ExportUi &ui, TimerFactory &timers, QObject *parent = nullptr);
    ~ExportProgressModel() override;

    double progress() const { return m_progress; }
    bool isExporting() const { return m_isExporting; }
    bool isPreparing() const { return m_isPreparing; }

    // The popup: the user confirmed the path, the render starts next.
    void beginPreparing();
    // The popup: preparing failed.
    void cancelExportUi();

signals:
    void progressChanged(double progress);
    void isExportingChanged(bool exporting);
    void isPreparingChanged(bool preparing);

protected:
    void setProgress(double progress);
    void setExporting(bool exporting);
    void setPreparing(bool preparing);
    // Polls the render's progress, scaled by `factor` and capped at
    // `ceiling`; it only ever moves forward.
    void startProgressPoll(engine::VeskEditorHandlePtr handle, double factor, double ceiling);
    void stopProgressPoll();

    ExportUi &m_ui;
    TimerFactory &m_timers;

private:
    double m_progress = 0.0;
    bool m_isExporting = false;
    bool m_isPreparing = false;
    std::unique_ptr<Timer> m_progressTimer;
};

// Renders a composition (or a clip of it) into one audio file, normalised to
// a loudness target or left at its own loudness, with a progress toast and a
// confirmed cancel. The render goes to a temporary file beside the chosen one
// and is renamed onto it only once it has finished, so a cancelled or failed
// export leaves an earlier file as it was.
class CORVANE_APP_EXPORT AudioExportService : public ExportProgressModel {
    Q_OBJECT
public:
    // The process-wide service, on the window's toasts and the system timers.
    static AudioExportService &instance();
    AudioExportService(ExportUi &ui, TimerFactory &timers, QObject *parent = nullptr);
    ~AudioExportService() override;

    // `targetLufs` none: no loudness normalisation.
    QCoro::Task<void> runEngineExport(std::optional<ExportClipRangeMs> clipRange, std::optional<qint64> commitId,
                                      TranscriptEditCubit *session, int bitDepth, int bitrateKbps,
                                      std::optional<double> targetLufs, QString format, QString outputPath,
                                      int sampleRate);
    // The close button of the progress toast.
    void cancelWithConfirmation();

    static bool isCancelledError(const std::exception_ptr &error);
    static bool isCancelledError(const QString &errorText);

private:
    void showProgressToast();
    void requestCancel();
    void closeConfirmation();
    void finishCancelled(const QString &renderPath);

    engine::VeskEditorHandlePtr m_handle;
    bool m_cancelRequested = false;
    bool m_confirmOpen = false;
    std::function<void()> m_closeConfirm;
};

} // namespace corvane
