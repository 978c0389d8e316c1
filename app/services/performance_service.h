#pragma once

#include "app/app_export.h"
#include "platform/crash/crash_reporter.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace corvane {

class Clock;

// Thrown by flushForQuit when the crash-report client did not finish sending
// in time.
class CrashReportFlushTimeout : public std::runtime_error {
public:
    CrashReportFlushTimeout() : std::runtime_error("crash-report flush timed out") {}
};

// Wraps the application's long operations in performance transactions of the
// crash-report client. Each track* member runs the body it is given (a
// callable returning QCoro::Task<T>) inside a new transaction with the
// operation "task" and returns the body's result; a failure of the body
// finishes the transaction as an internal error and is rethrown unchanged.
class CORVANE_APP_EXPORT PerformanceService {
public:
    using Transaction = platform::CrashTransaction;

    static constexpr std::chrono::milliseconds quitFlushLimit{3000};
    static constexpr std::chrono::milliseconds cacheHitLimit{200};

    // `client` null: the process-wide client (CrashReporter::shared()) at the
    // time of each call; without one, transactions are not sampled.
    PerformanceService(platform::CrashReporter *client, const Clock &clock);

    // The shared instance, over the process-wide client and the system clock.
    static PerformanceService &instance();

    template<typename Body>
    auto trackEditorOpen(bool coldStart, Body body) -> std::invoke_result_t<Body &>
    {
        auto t = startTask(QStringLiteral("editorOpen"));
        t->setTag(QStringLiteral("cold_start"), coldStart ? QStringLiteral("true") : QStringLiteral("false"));
        return run<Body>(std::move(t), std::move(body), false);
    }

    template<typename Body>
    auto trackOpenProject(int sessionFileCount, Body body) -> std::invoke_result_t<Body &>
    {
        auto t = startTask(QStringLiteral("openProject"));
        t->setMeasurement(QStringLiteral("session_file_count"), sessionFileCount);
        return run<Body>(std::move(t), std::move(body), false);
    }

    template<typename Body>
    auto trackAudioTranscode(const QString &inputFormat, qint64 inputSize, Body body) -> std::invoke_result_t<Body &>
    {
        auto t = startTask(QStringLiteral("audioTranscode"));
        t->setTag(QStringLiteral("input_format"), inputFormat);
        t->setMeasurement(QStringLiteral("input_size_bytes"), double(inputSize), byteUnit());
        return run<Body>(std::move(t), std::move(body), false);
    }

    template<typename Body>
    auto trackRecordingUpload(qint64 fileSize, Body body) -> std::invoke_result_t<Body &>
    {
        auto t = startTask(QStringLiteral("recordingUpload"));
        t->setMeasurement(QStringLiteral("file_size_bytes"), double(fileSize), byteUnit());
        return run<Body>(std::move(t), std::move(body), false);
    }

    template<typename Body>
    auto trackExport(const QString &outputFormat, Body body) -> std::invoke_result_t<Body &>
    {
        auto t = startTask(QStringLiteral("exportNormalized"));
        t->setTag(QStringLiteral("output_format"), outputFormat);
        return run<Body>(std::move(t), std::move(body), false);
    }

    // Also tags is_cache_hit: "true" when the body succeeded in under 200 ms.
    template<typename Body>
    auto trackDereverbRender(int level, Body body) -> std::invoke_result_t<Body &>
    {
        auto t = startTask(QStringLiteral("dereverbRender"));
        t->setTag(QStringLiteral("dereverb_level"), QString::number(level));
        return run<Body>(std::move(t), std::move(body), true);
    }

    template<typename Body>
    auto trackMusicDetection(Body body) -> std::invoke_result_t<Body &>
    {
        return run<Body>(startTask(QStringLiteral("musicDetection")), std::move(body), false);
    }

    template<typename Body>
    auto trackTtsRegeneration(Body body) -> std::invoke_result_t<Body &>
    {
        return run<Body>(startTask(QStringLiteral("ttsRegeneration")), std::move(body), false);
    }

    // The quit transaction "app.quit" (operation "app.lifecycle"), always
    // sampled, tagged quit.route.
    std::shared_ptr<Transaction> startQuit(const QString &route);

    // Closes the crash-report client, which sends what is queued, waiting at
    // most 3 s; throws CrashReportFlushTimeout when that runs out. Returns at
    // once when the client is not enabled.
    QCoro::Task<void> flushForQuit();

private:
    template<typename T>
    struct TaskResult;
    template<typename T>
    struct TaskResult<QCoro::Task<T>> {
        using type = T;
    };

    static QString byteUnit() { return QStringLiteral("byte"); }
    platform::CrashReporter *client() const;
    std::shared_ptr<Transaction> startTask(const QString &name);
    void finishOk(Transaction &transaction, bool tagCacheHit, qint64 startedMs) const;

    template<typename Body>
    auto run(std::shared_ptr<Transaction> transaction, Body body, bool tagCacheHit) -> std::invoke_result_t<Body &>
    {
        using Result = typename TaskResult<std::invoke_result_t<Body &>>::type;
        const qint64 startedMs = steadyMs();
        try {
            if constexpr (std::is_void_v<Result>) {
                co_await body();
                finishOk(*transaction, tagCacheHit, startedMs);
                co_return;
            } else {
                Result result = co_await body();
                finishOk(*transaction, tagCacheHit, startedMs);
                co_return result;
            }
        } catch (...) {
            transaction->finish(platform::SpanStatus::InternalError);
            throw;
        }
    }

    qint64 steadyMs() const;

    platform::CrashReporter *m_client;
    const Clock &m_clock;
};

} // namespace corvane
