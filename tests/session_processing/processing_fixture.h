#pragma once

// An editing session over the real engine (every read answered by the engine
// itself), with a handle whose answers a test can hold back or script, stand-in
// plug-in bundles and a breath model where the application looks for them, and
// an in-memory crash reporter.

#include "app/services/engine/completion.h"
#include "app/services/engine/platform_assets.h"
#include "app/services/storage/app_paths.h"
#include "app/state/recording/session_processing.h"
#include "app/state/recording/session_saving.h"
#include "editing_fixture.h"
#include "platform/crash/crash_reporter.h"

#include <QDir>
#include <QFile>

namespace corvane::testing {

using namespace std::chrono_literals;

// Forwards to the real engine; a test may hold a render's or a scan's answer
// until it releases it, script the scan progress, or fail one call.
class ScriptedHandle final : public ObservedHandle {
public:
    using ObservedHandle::ObservedHandle;

    std::shared_ptr<Completion> renderGate; // holds setDereverbLevel / setPlosiveRepairEnabled / restoreCommit answers
    std::shared_ptr<Completion> scanGate;   // holds the scan until released
    std::optional<double> scanProgress;     // answered instead of the engine's
    int failAcceptGroupCall = -1;           // 0-based call of acceptGroup that fails
    int acceptGroupCalls = 0;
    bool scanWaiting = false; // a scan waits for scanGate

    QCoro::Task<void> setDereverbLevel(uint8_t level) override
    {
        auto running = ObservedHandle::setDereverbLevel(level);
        co_await std::move(running);
        if (const auto gate = renderGate)
            co_await gate->wait();
    }
    QCoro::Task<void> setPlosiveRepairEnabled(bool enabled) override
    {
        auto running = ObservedHandle::setPlosiveRepairEnabled(enabled);
        co_await std::move(running);
        if (const auto gate = renderGate)
            co_await gate->wait();
    }
    QCoro::Task<void> restoreCommit(uint64_t commitId, uint64_t previousCommitId) override
    {
        auto running = ObservedHandle::restoreCommit(commitId, previousCommitId);
        co_await std::move(running);
        if (const auto gate = renderGate)
            co_await gate->wait();
    }
    double getBreathScanProgress() override
    {
        return scanProgress ? *scanProgress : ObservedHandle::getBreathScanProgress();
    }
    QCoro::Task<std::vector<engine::ApiBreathOccurrence>> scanBreaths(const std::string &modelPath,
                                                                       uint64_t generation) override
    {
        // The caller's string may be gone once this waits.
        const std::string model = modelPath;
        if (const auto gate = scanGate) {
            scanWaiting = true;
            co_await gate->wait();
            scanWaiting = false;
        }
        auto running = ObservedHandle::scanBreaths(model, generation);
        co_return co_await std::move(running);
    }
    QCoro::Task<void> acceptGroup(uint64_t groupId) override
    {
        if (acceptGroupCalls++ == failAcceptGroupCall)
            throw engine::EngineError("group could not be accepted");
        auto running = ObservedHandle::acceptGroup(groupId);
        co_await std::move(running);
    }
};

class ProcessingTest : public EditingSessionTest {
protected:
    static void SetUpTestSuite()
    {
        EditingSessionTest::SetUpTestSuite();
        // Our engine answers every read of a refresh now.
        unsetenv("VESKEDITOR_FAULTS");
    }

    void SetUp() override
    {
        EditingSessionTest::SetUp();
        m_assets = std::make_unique<QTemporaryDir>(makeTempDir());
        const QString data = m_assets->path() + "/share/corvane-studio";
        QDir().mkpath(m_assets->path() + "/bin");
        QDir().mkpath(data + "/assets/vst3/plugin1.vst3");
        QDir().mkpath(data + "/assets/vst3/plugin2.vst3");
        QDir().mkpath(data + "/app_assets/assets/models/breath");
        QFile model(data + "/app_assets/assets/models/breath/vivadaz-en.onnx");
        model.open(QIODevice::WriteOnly);
        model.write("stand-in breath model");
        model.close();
        PlatformAssets assets;
        assets.executableDir = m_assets->path() + "/bin";
        setPlatformAssetsForTesting(assets);
        AppPaths::setRootOverride(m_assets->path() + "/support");
        SessionProcessing::resetReportedStagesForTesting();
        m_crash.init({});
        platform::CrashReporter::setShared(&m_crash);
    }
    void TearDown() override
    {
        EditingSessionTest::TearDown();
        platform::CrashReporter::setShared(nullptr);
        AppPaths::setRootOverride({});
        setPlatformAssetsForTesting(std::nullopt);
    }

    QString vst3Folder() const { return m_assets->path() + "/share/corvane-studio/assets/vst3"; }

    // Opens the recording and hands the session a scripted handle over the
    // engine session the service loaded.
    std::shared_ptr<ScriptedHandle> openScripted()
    {
        const auto observed = std::static_pointer_cast<ObservedHandle>(open());
        m_scripted = std::make_shared<ScriptedHandle>(observed->inner(), m_calls);
        m_session->setEngineHandle(m_scripted);
        m_handle = m_scripted;
        return m_scripted;
    }

    // Opens and runs the deferred set-up until both hosts are configured.
    std::shared_ptr<ScriptedHandle> openWithChain()
    {
        auto handle = openScripted();
        m_session->processing().scheduleEffectsAndVstSetup(m_session->initGeneration());
        EXPECT_TRUE(waitUntil([&] { return m_session->processing().clampelHostReady(); }));
        waitUntil([&] { return count("setVstBypassForHost") >= 2 && count("setVstParamForHost") >= 10; });
        return handle;
    }

    // Makes five words stand out by their unit gain, so word volume
    // correction has words to level.
    void makeWordsUneven()
    {
        const auto all = words();
        ASSERT_GE(all.size(), 16u);
        const double gains[] = {9.0, 10.0, -12.0, 11.0, -10.0};
        for (int i = 0; i < 5; ++i)
            runTask(m_handle->setUnitGainDb(uint64_t(all[size_t(1 + 3 * i)].stateIndex), float(gains[i])));
    }

    // Runs `task` while moving fake time by `step` until it finishes.
    template<typename T>
    T runAdvancing(QCoro::Task<T> task, std::chrono::milliseconds step = 100ms)
    {
        return runTask(std::move(task), std::chrono::seconds(30), [&] {
            processEventsOnce(std::chrono::milliseconds(5));
            m_timers.advance(step);
        });
    }

    QList<platform::CrashEvent> crashEvents() const { return m_crash.events(); }

    std::unique_ptr<QTemporaryDir> m_assets;
    platform::CrashReporter m_crash{m_clock, m_timers};
    std::shared_ptr<ScriptedHandle> m_scripted;
};

} // namespace corvane::testing
