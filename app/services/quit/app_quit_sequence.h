#pragma once

#include "app/app_export.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace corvane {

class QuitLog;
class QuitSaveFlusher;

// What started the quit.
enum class QuitRoute { windowClose, appExit };
QString quitRouteName(QuitRoute route);

// The performance tracing the quit sequence reports to: one transaction per
// quit with one child span per stage, then a bounded flush of the
// crash-report client.
class QuitSpan {
public:
    virtual ~QuitSpan() = default;
    virtual void setOk() = 0;
    virtual void setFailed(const QString &error) = 0;
    virtual void finish() = 0;
};

class QuitTransaction {
public:
    virtual ~QuitTransaction() = default;
    virtual std::unique_ptr<QuitSpan> startChild(const QString &operation) = 0;
    virtual void setTag(const QString &key, const QString &value) = 0;
    virtual void finish() = 0;
};

class CORVANE_APP_EXPORT QuitTelemetry {
public:
    virtual ~QuitTelemetry() = default;
    // Starts "app.quit" (operation "app.lifecycle", always sampled) tagged
    // with the route name.
    virtual std::unique_ptr<QuitTransaction> startQuit(const QString &routeName) = 0;
    // Sends what the crash-report client still holds, then closes it.
    virtual QCoro::Task<void> flushForQuit() = 0;
};

// The one quit procedure of the process: saves every open editing session,
// releases the engine, flushes the crash-report client, and only then lets
// the window close or the process exit. A blocking "Finishing up…" screen
// follows showOverlay, which turns true when quitting takes over 2 s.
class CORVANE_APP_EXPORT AppQuitSequence : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds overlayDelay{2};
    // The engine normally releases quickly; a hung engine must still let the
    // window close.
    static constexpr std::chrono::seconds engineDisposeTimeout{10};
    static constexpr std::chrono::seconds crashFlushTimeout{3};

    using EngineDisposer = std::function<QCoro::Task<void>()>;

    AppQuitSequence(QuitSaveFlusher &flusher, TimerFactory &timers, QuitLog *log = nullptr,
                    QObject *parent = nullptr);
    ~AppQuitSequence() override;

    // The process-wide sequence, on the real timers and the shared flusher.
    static AppQuitSequence &instance();

    // Releases the shared engine handle; unset means there is nothing to release.
    void setEngineDisposer(EngineDisposer disposer) { m_disposeEngine = std::move(disposer); }
    void setTelemetry(QuitTelemetry *telemetry) { m_telemetry = telemetry; }

    // Starts the sequence on the first call; every call, with either route,
    // waits for that one run. A failure outside the stages' own handling is
    // passed on once the sequence has completed.
    QCoro::Task<void> run(QuitRoute route);

    bool showOverlay() const { return m_showOverlay; }
    bool hasStarted() const { return m_started; }
    bool isDone() const { return m_done; }

signals:
    void showOverlayChanged(bool show);
    void completed();

private:
    QCoro::Task<void> runOnce(QuitRoute route);
    QCoro::Task<void> stage(QuitTransaction &transaction, const QString &name, std::function<QCoro::Task<void>()> body);

    QuitSaveFlusher &m_flusher;
    TimerFactory &m_timers;
    QuitLog *m_log;
    QuitTelemetry *m_telemetry = nullptr;
    EngineDisposer m_disposeEngine;
    bool m_showOverlay = false;
    bool m_started = false;
    bool m_done = false;
    std::exception_ptr m_failure;
};

} // namespace corvane
