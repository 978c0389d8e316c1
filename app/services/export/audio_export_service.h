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
// an export is being prepared or runs.
class CORVANE_APP_EXPORT ExportProgressModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    double progress() const { return m_progress; }
    bool isExporting() const { return m_isExporting; }
    bool isPreparing() const { return m_isPreparing; }

signals:
    void progressChanged(double progress);
    void isExportingChanged(bool exporting);
    void isPreparingChanged(bool preparing);

protected:
    void setProgress(double progress);
    void setExporting(bool exporting);
    void setPreparing(bool preparing);

private:
    double m_progress = 0.0;
    bool m_isExporting = false;
    bool m_isPreparing = false;
};

// Renders a composition (or a clip of it) into one loudness-normalised audio
// file with a progress toast and a confirmed cancel. The render goes to a
// temporary file beside the chosen one and is renamed onto it only once it
// has finished, so a cancelled or failed export leaves an earlier file as it was.
class CORVANE_APP_EXPORT AudioExportService : public ExportProgressModel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds progressPoll{100};

    // The process-wide service, on the window's toasts and the system timers.
    static AudioExportService &instance();
    AudioExportService(ExportUi &ui, TimerFactory &timers, QObject *parent = nullptr);
    ~AudioExportService() override;

    void beginPreparing();
    QCoro::Task<void> runEngineExport(std::optional<ExportClipRangeMs> clipRange, std::optional<qint64> commitId,
                                      TranscriptEditCubit *session, int bitDepth, int bitrateKbps, double targetLufs,
                                      QString format, QString outputPath, int sampleRate);
    void cancelExportUi();
    // The close button of the progress toast.
    void cancelWithConfirmation();

    static bool isCancelledError(const std::exception_ptr &error);
    static bool isCancelledError(const QString &errorText);

private:
    void showProgressToast();
    void requestCancel();
    void closeConfirmation();
    void finishCancelled(const QString &renderPath);

    ExportUi &m_ui;
    TimerFactory &m_timers;
    std::unique_ptr<Timer> m_progressTimer;
    engine::VeskEditorHandlePtr m_handle;
    bool m_cancelRequested = false;
    bool m_confirmOpen = false;
    std::function<void()> m_closeConfirm;
};

} // namespace corvane
